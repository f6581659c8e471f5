import { memo, useCallback } from 'react';
import { ListVideo, X } from 'lucide-react';
import { Button, Thumbnail } from '../ui';
import { IconButton } from '../ui/IconButton';
import type { Card } from './cards';
import { ListCardEntries } from './ListCardEntries';
import { ListChoice } from './ListChoice';
import { FIRST_ENTRIES, listSummary, showAllLabel } from './playlist';
import { CardTitle, UploaderName } from './CardHeading';
import type { CardActions } from './useCardStates';

export interface ListCardProps {
  cardKey: string;
  card: Extract<Card, { kind: 'list' }>;
  showAll: boolean;
  actions: CardActions;
  onRemove: (url: string) => void;
}

// A probed list: its title, uploader and size, and its entries with a check
// box each. Reached through "整个列表", it keeps the choice to go back to the
// video.
export const ListCard = memo(function ListCard({ cardKey, card, showAll, actions, onRemove }: ListCardProps) {
  const { info, entries, checks, url } = card;
  const total = entries.length;
  const shown = showAll ? total : Math.min(total, FIRST_ENTRIES);
  const onToggle = useCallback((index: number) => actions.toggle(cardKey, entries, index), [actions, cardKey, entries]);

  return (
    <div
      className="lume group flex min-w-0 flex-col gap-2.5 rounded-lg border border-card-border bg-card p-2.5"
      role="group"
      aria-label={info.title}
    >
      <div className="flex min-w-0 items-start gap-3">
        {/* A list has no cover of its own here, only its icon. */}
        <Thumbnail icon={ListVideo} size="card" />
        <div className="min-w-0 flex-1">
          <CardTitle title={info.title} />
          <div className="mt-1.5 flex min-w-0 items-center gap-3 text-[11px] text-muted-foreground">
            {info.uploader && (
              <UploaderName name={info.uploader} />
            )}
            <span className="num shrink-0 text-amber-accent">{listSummary(total)}</span>
          </div>
          {card.chosen && (
            <ListChoice view="list" loading={false} error={null} onChoose={(view) => actions.choose(cardKey, url, view)} />
          )}
        </div>
        <IconButton
          label="移除"
          icon={X}
          onClick={() => onRemove(url)}
          className="self-start opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
        />
      </div>
      {total > 0 && (
        <>
          <div className="flex items-center gap-1">
            <Button variant="ghost" size="sm" className="h-7 px-2 text-[11.5px]" onClick={() => actions.setAll(cardKey, entries, true)}>
              全选
            </Button>
            <Button variant="ghost" size="sm" className="h-7 px-2 text-[11.5px]" onClick={() => actions.setAll(cardKey, entries, false)}>
              全不选
            </Button>
          </div>
          <ListCardEntries entries={entries} checks={checks} shown={shown} onToggle={onToggle} />
          {shown < total && (
            <Button
              variant="outline"
              size="sm"
              className="num h-7 self-center text-[11.5px]"
              onClick={() => actions.showAll(cardKey)}
            >
              {showAllLabel(total)}
            </Button>
          )}
        </>
      )}
    </div>
  );
});
