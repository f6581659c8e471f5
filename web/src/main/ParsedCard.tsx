import { useMemo, useState, type ReactNode } from 'react';
import { CirclePlay, CircleX, Eye, LoaderCircle, X } from 'lucide-react';
import { formatCount, formatDuration } from '../lib/format';
import type { VideoInfo } from '../lib/types';
import { cn, Thumbnail } from '../ui';
import { IconButton } from '../ui/IconButton';
import { InstallDenoButton } from './InstallDenoButton';
import type { ParseEntry } from './parseEntry';
import { FormatChoiceLine } from './FormatChoiceLine';
import { FormatPicker } from './FormatPicker';
import { formatTable, type FormatChoice } from './formats';
import { SubtitleLine } from './SubtitleLine';
import { CardTitle, UploaderName } from './CardHeading';
import { needsRuntime } from '../lib/tools';

const CARD = 'lume flex min-w-0 gap-3 rounded-lg border p-2.5';

function RemoveButton({ onRemove, hoverOnly }: { onRemove: () => void; hoverOnly: boolean }) {
  return (
    <IconButton
      label="移除"
      icon={X}
      onClick={onRemove}
      className={cn('self-start focus-visible:opacity-100', hoverOnly && 'opacity-0 group-hover:opacity-100')}
    />
  );
}

// The duration badge over a probed video's cover.
function Cover({ info }: { info: VideoInfo }) {
  return (
    <Thumbnail src={info.thumbnail} icon={CirclePlay} size="card">
      {info.duration != null && (
        // Over a picture the badge must stay dark in both themes.
        <span className="num absolute bottom-1 right-1 rounded bg-black/75 px-1 py-px text-[10px] font-medium leading-tight text-white">
          {formatDuration(info.duration)}
        </span>
      )}
    </Thumbnail>
  );
}

export interface ParsedCardProps {
  entry: ParseEntry;
  onRemove: (url: string) => void;
  // Formats chosen by hand for the card's address, or null for "自动".
  onChooseFormat?: (url: string, choice: FormatChoice | null) => void;
  // Shown under the facts of a probed video: the choice between the video
  // and its whole list, when the address is both.
  choice?: ReactNode;
}

// "选择格式" and the choice it made, on a card whose probe offered formats
// with a picture.
function FormatControls({
  entry,
  onChoose,
}: {
  entry: Extract<ParseEntry, { state: 'ok' }>;
  onChoose: (url: string, choice: FormatChoice | null) => void;
}) {
  const [picking, setPicking] = useState(false);
  const table = useMemo(() => formatTable(entry.info.formats ?? []), [entry.info.formats]);
  if (table.video.length === 0) return null;
  const apply = (choice: FormatChoice | null) => {
    setPicking(false);
    onChoose(entry.url, choice);
  };
  return (
    <>
      <FormatChoiceLine choice={entry.format} onPick={() => setPicking(true)} onAuto={() => onChoose(entry.url, null)} />
      {picking && (
        <FormatPicker table={table} choice={entry.format} onApply={apply} onClose={() => setPicking(false)} />
      )}
    </>
  );
}

export function ParsedCard({ entry, onRemove, onChooseFormat, choice }: ParsedCardProps) {
  const remove = () => onRemove(entry.url);

  if (entry.state === 'loading') {
    return (
      <div className={cn(CARD, 'items-center border-card-border bg-card')} aria-busy="true">
        <div className="shimmer h-[54px] w-24 shrink-0 rounded-md" />
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="shimmer h-3 w-2/3 rounded" />
          <div className="shimmer h-2.5 w-1/3 rounded" />
        </div>
        <LoaderCircle className="mr-1 h-4 w-4 shrink-0 animate-spin text-muted-foreground" aria-label="解析中" />
      </div>
    );
  }

  if (entry.state === 'error') {
    return (
      <div className={cn(CARD, 'items-start border-danger/30 bg-danger/5')} role="group" aria-label={entry.url}>
        <CircleX className="mt-0.5 h-4 w-4 shrink-0 text-danger" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <div className="truncate font-mono text-[11.5px] text-foreground/80" title={entry.url}>
            {entry.url}
          </div>
          {/* The backend's advice comes in several lines; keep them. */}
          <p className="mt-1 whitespace-pre-wrap break-words text-[12px] leading-relaxed text-danger">
            {entry.error}
          </p>
          {needsRuntime(entry.error) && <InstallDenoButton className="mt-2" />}
        </div>
        <RemoveButton onRemove={remove} hoverOnly={false} />
      </div>
    );
  }

  const { info } = entry;
  return (
    <div className={cn(CARD, 'group items-center border-card-border bg-card')} role="group" aria-label={info.title}>
      <Cover info={info} />
      <div className="min-w-0 flex-1">
        <CardTitle title={info.title} />
        <div className="mt-1.5 flex min-w-0 items-center gap-3 text-[11px] text-muted-foreground">
          {info.uploader && (
            <UploaderName name={info.uploader} />
          )}
          {info.view_count != null && (
            <span className="num flex shrink-0 items-center gap-1">
              <Eye className="h-3 w-3" aria-hidden="true" />
              {formatCount(info.view_count)}
            </span>
          )}
          {info.extractor && <span className="min-w-0 truncate text-amber-accent">{info.extractor}</span>}
        </div>
        {(info.subtitles?.length ?? 0) > 0 && <SubtitleLine languages={info.subtitles} />}
        {onChooseFormat && <FormatControls entry={entry} onChoose={onChooseFormat} />}
        {choice}
      </div>
      <RemoveButton onRemove={remove} hoverOnly />
    </div>
  );
}
