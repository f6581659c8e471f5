import { useCallback, useState, type UIEvent } from 'react';
import type { PlaylistEntry } from '../lib/types';
import { fixedSpan } from '../lib/windowing';
import { ListCardEntry } from './ListCardEntry';

// Rows have one height, so the window of rows to draw follows from the
// scroll offset alone, without measuring anything.
export const ENTRY_ROW_PX = 30;
// The box shows this many rows before it scrolls.
const VISIBLE_ROWS = 10;
// Rows drawn beyond each edge, so a quick scroll does not show a blank band
// before the next frame.
const OVERSCAN = 8;

export interface ListCardEntriesProps {
  entries: readonly PlaylistEntry[];
  checks: readonly boolean[];
  // How many of the entries, from the first, the card shows.
  shown: number;
  onToggle: (index: number) => void;
}

// The entries of a list card in a scrolling box that draws only the rows in
// sight: a list of thousands costs as much as a list of thirty.
export function ListCardEntries({ entries, checks, shown, onToggle }: ListCardEntriesProps) {
  const [scrolled, setScrolled] = useState(0);
  const onScroll = useCallback((event: UIEvent<HTMLDivElement>) => setScrolled(event.currentTarget.scrollTop), []);
  const viewport = Math.min(shown, VISIBLE_ROWS) * ENTRY_ROW_PX;
  const { first, last } = fixedSpan(shown, ENTRY_ROW_PX, scrolled, viewport, OVERSCAN);
  const rows = [];
  for (let index = first; index < last; index += 1) {
    rows.push(
      <ListCardEntry
        key={index}
        index={index}
        entry={entries[index]!}
        checked={checks[index] === true}
        top={index * ENTRY_ROW_PX}
        height={ENTRY_ROW_PX}
        onToggle={onToggle}
      />,
    );
  }
  return (
    <div
      className="overflow-y-auto overscroll-contain rounded-md border border-card-border"
      style={{ height: viewport + 2 }}
      onScroll={onScroll}
    >
      <div role="list" aria-label="列表条目" className="relative" style={{ height: shown * ENTRY_ROW_PX }}>
        {rows}
      </div>
    </div>
  );
}
