import { memo } from 'react';
import type { Card, CardState } from './cards';
import { ListCard } from './ListCard';
import { ListChoice } from './ListChoice';
import { ParsedCard } from './ParsedCard';
import type { FormatChoice } from './formats';
import { parsedListHeader, type ParseEntry } from './parseEntry';
import { offersListChoice } from './playlist';
import type { CardActions } from './useCardStates';

export interface ParsedListProps {
  entries: readonly ParseEntry[];
  // One each per entry, in the same order.
  keys: readonly string[];
  cards: readonly Card[];
  states: readonly CardState[];
  actions: CardActions;
  onRemove: (url: string) => void;
  onChooseFormat?: (url: string, choice: FormatChoice | null) => void;
}

interface ParsedItemProps {
  cardKey: string;
  entry: ParseEntry;
  card: Card;
  state: CardState;
  actions: CardActions;
  onRemove: (url: string) => void;
  onChooseFormat?: (url: string, choice: FormatChoice | null) => void;
}

// A list card for a list, else the video card, with the choice when its
// address is both a video and a list. Memoized: checking an entry on one card
// leaves the other cards alone.
const ParsedItem = memo(function ParsedItem({ cardKey, entry, card, state, actions, onRemove, onChooseFormat }: ParsedItemProps) {
  if (card.kind === 'list') {
    return <ListCard cardKey={cardKey} card={card} showAll={state.showAll} actions={actions} onRemove={onRemove} />;
  }
  const choice =
    entry.state === 'ok' && offersListChoice(entry.url) ? (
      <ListChoice
        view={state.view}
        loading={state.view === 'list' && state.probe.state === 'loading'}
        error={state.probe.state === 'error' ? state.probe.error : null}
        onChoose={(view) => actions.choose(cardKey, entry.url, view)}
      />
    ) : undefined;
  return <ParsedCard entry={entry} onRemove={onRemove} onChooseFormat={onChooseFormat} choice={choice} />;
});

export function ParsedList({ entries, keys, cards, states, actions, onRemove, onChooseFormat }: ParsedListProps) {
  return (
    <section className="flex min-w-0 flex-col gap-2">
      <h3 className="num px-1 text-[10.5px] font-semibold uppercase tracking-wider text-muted-foreground">
        {parsedListHeader(entries)}
      </h3>
      <div className="stagger flex min-w-0 flex-col gap-2">
        {entries.map((entry, index) => (
          <ParsedItem
            key={keys[index]}
            cardKey={keys[index]!}
            entry={entry}
            card={cards[index]!}
            state={states[index]!}
            actions={actions}
            onRemove={onRemove}
            onChooseFormat={onChooseFormat}
          />
        ))}
      </div>
    </section>
  );
}
