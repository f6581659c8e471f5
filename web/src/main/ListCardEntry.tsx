import { memo } from 'react';
import { formatDuration } from '../lib/format';
import type { PlaylistEntry } from '../lib/types';
import { cn } from '../ui';
import { entryAddress, entryTitle } from './playlist';

export interface ListCardEntryProps {
  index: number;
  entry: PlaylistEntry;
  checked: boolean;
  // Where the row sits inside the windowed box, in pixels.
  top: number;
  height: number;
  onToggle: (index: number) => void;
}

// One entry of a list card: its check box, place, title and duration. An
// entry that cannot be started is greyed and its box can't be checked.
// Memoized with a stable handler, so checking one entry redraws one row.
export const ListCardEntry = memo(function ListCardEntry({ index, entry, checked, top, height, onToggle }: ListCardEntryProps) {
  const startable = entryAddress(entry) !== null;
  const title = entryTitle(entry);
  return (
    <div role="listitem" className="absolute inset-x-0" style={{ top, height }}>
      <label
        className={cn(
          'flex h-full min-w-0 items-center gap-2.5 rounded-md px-2 text-[12px]',
          startable ? 'cursor-pointer hover:bg-muted/60' : 'cursor-not-allowed opacity-45',
        )}
        title={title}
      >
        <input
          type="checkbox"
          aria-label={title}
          checked={startable && checked}
          disabled={!startable}
          onChange={() => onToggle(index)}
          className="h-3.5 w-3.5 shrink-0 accent-amber-accent"
        />
        <span className="num w-8 shrink-0 text-right text-[10.5px] text-muted-foreground">{index + 1}</span>
        <span className="min-w-0 flex-1 truncate">{title}</span>
        <span className="num shrink-0 text-[11px] text-muted-foreground">{formatDuration(entry.duration)}</span>
      </label>
    </div>
  );
});
