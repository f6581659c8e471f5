import { ParsedCard } from './ParsedCard';
import type { FormatChoice } from './formats';
import { parsedListHeader, type ParseEntry } from './parseEntry';

export interface ParsedListProps {
  entries: readonly ParseEntry[];
  onRemove: (url: string) => void;
  onChooseFormat?: (url: string, choice: FormatChoice | null) => void;
}

// Keys stay the same while other entries come and go, so a card does not
// replay its entrance each time the text is edited. An address typed twice
// is told apart by its occurrence.
function keysOf(entries: readonly ParseEntry[]): string[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const n = seen.get(entry.url) ?? 0;
    seen.set(entry.url, n + 1);
    return `${entry.url}#${n}`;
  });
}

export function ParsedList({ entries, onRemove, onChooseFormat }: ParsedListProps) {
  const keys = keysOf(entries);
  return (
    <section className="flex min-w-0 flex-col gap-2">
      <h3 className="num px-1 text-[10.5px] font-semibold uppercase tracking-wider text-muted-foreground">
        {parsedListHeader(entries)}
      </h3>
      <div className="stagger flex min-w-0 flex-col gap-2">
        {entries.map((entry, index) => (
          <ParsedCard key={keys[index]} entry={entry} onRemove={onRemove} onChooseFormat={onChooseFormat} />
        ))}
      </div>
    </section>
  );
}
