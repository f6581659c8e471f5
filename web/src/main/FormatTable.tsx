import { useId } from 'react';
import { formatSize } from '../lib/format';
import type { VideoFormat } from '../lib/types';
import { cn } from '../ui';
import type { FormatChoice, FormatTable as Table } from './formats';

export interface FormatTableProps {
  table: Table;
  choice: FormatChoice;
  onPick: (format: VideoFormat) => void;
}

const CELL = 'px-1.5 py-1.5 text-left align-middle';
// Codec and language names come from the page: cut to the cell, whole in
// the tooltip.
const TEXT = 'max-w-[88px] truncate';

// The name of a format's radio button: what tells it from its neighbours.
function nameOf(format: VideoFormat): string {
  const rate = format.tbr != null ? ` ${Math.round(format.tbr)}k` : '';
  const picture = format.has_video ? `${format.resolution || '未知分辨率'} ` : '';
  return `${picture}${format.ext}${rate} #${format.format_id}`;
}

function Row({
  format,
  group,
  picked,
  withLanguage,
  onPick,
}: {
  format: VideoFormat;
  group: string;
  picked: boolean;
  withLanguage: boolean;
  onPick: (format: VideoFormat) => void;
}) {
  const text = (value: string | null | undefined) => (
    <td className={CELL}>
      <div className={TEXT} title={value ?? undefined}>
        {value || '—'}
      </div>
    </td>
  );
  return (
    <tr
      onClick={() => onPick(format)}
      className={cn(
        'cursor-pointer border-t border-card-border transition-colors',
        picked ? 'bg-amber-accent/[0.08]' : 'hover:bg-muted/60',
      )}
    >
      <td className={cn(CELL, 'w-6')}>
        <input
          type="radio"
          name={group}
          aria-label={nameOf(format)}
          checked={picked}
          onChange={() => onPick(format)}
          onClick={(event) => event.stopPropagation()}
          className="accent-amber-accent"
        />
      </td>
      <td className={cn(CELL, 'num font-medium')}>{format.has_video ? format.resolution || '—' : '仅音频'}</td>
      {text(format.ext)}
      <td className={cn(CELL, 'num')}>{format.fps != null ? Math.round(format.fps) : '—'}</td>
      {text(format.vcodec)}
      {text(format.acodec)}
      <td className={cn(CELL, 'num')}>{format.tbr != null ? `${Math.round(format.tbr)}k` : '—'}</td>
      <td className={cn(CELL, 'num whitespace-nowrap')}>{formatSize(format.filesize)}</td>
      {withLanguage && text(format.language)}
    </tr>
  );
}

// The probe's formats in two groups under one set of columns: pictures
// (some with their own sound) first, sound alone under its own heading.
export function FormatTable({ table, choice, onPick }: FormatTableProps) {
  const group = useId();
  const withLanguage = [...table.video, ...table.audio].some((f) => !!f.language);
  const columns = ['', '分辨率', '格式', '帧率', '视频编码', '音频编码', '码率', '大小', ...(withLanguage ? ['语言'] : [])];
  const heading = (title: string) => (
    <tr>
      <th
        scope="colgroup"
        colSpan={columns.length}
        className="px-1.5 pb-1 pt-4 text-left text-[10.5px] font-semibold uppercase tracking-wider text-muted-foreground"
      >
        {title}
      </th>
    </tr>
  );
  return (
    <table className="w-full border-collapse text-[11.5px] text-foreground">
      <thead>
        <tr className="text-[10.5px] text-muted-foreground">
          {columns.map((column, index) => (
            <th key={index} scope="col" className={cn(CELL, 'font-medium')}>
              {column}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {heading('视频')}
        {table.video.map((format, index) => (
          <Row
            key={`${index}-${format.format_id}`}
            format={format}
            group={`${group}-video`}
            picked={choice.video?.format_id === format.format_id}
            withLanguage={withLanguage}
            onPick={onPick}
          />
        ))}
      </tbody>
      {table.audio.length > 0 && (
        <tbody>
          {heading('仅音频')}
          {table.audio.map((format, index) => (
            <Row
              key={`${index}-${format.format_id}`}
              format={format}
              group={`${group}-audio`}
              picked={choice.audio?.format_id === format.format_id}
              withLanguage={withLanguage}
              onPick={onPick}
            />
          ))}
        </tbody>
      )}
    </table>
  );
}
