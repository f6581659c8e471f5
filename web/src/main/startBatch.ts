// The start button's batch as plain data: the requests the cards ask for,
// how the backend's answer is read, and what the cards keep afterwards. The
// store's startBatch action makes the call with these; they check as tables
// without rendering the screen.
import { buildDownloadRequest } from './request';
import { chosenEntries, type Card } from './cards';
import type { AppSettings, DownloadMode, DownloadRequest } from '../lib/types';

// One request of the batch and where it came from: the card's place among
// the cards and, for a list card, the entry's place in its list.
export interface BatchItem {
  card: number;
  entry: number | null;
  request: DownloadRequest;
}

// Every request the cards ask for, in card order and, within a list card, in
// list order. An entry takes its own address, title and cover; the rest is
// what its card's video would ask for. With the list folder on (absent counts
// as on) each entry names its list, so the backend files it in the list's
// folder; otherwise the key is left out and the file lands beside the others.
export function batchRequests(cards: readonly Card[], mode: DownloadMode, settings: AppSettings): BatchItem[] {
  const folder = settings.playlist_folder !== false;
  const items: BatchItem[] = [];
  cards.forEach((card, index) => {
    if (card.kind === 'video') {
      items.push({ card: index, entry: null, request: buildDownloadRequest(card, mode, settings) });
      return;
    }
    if (card.kind !== 'list') return;
    for (const { index: entryIndex, url } of chosenEntries(card)) {
      const entry = card.entries[entryIndex]!;
      const request: DownloadRequest = {
        ...buildDownloadRequest({ url, info: card.info }, mode, settings),
        url,
        title: typeof entry.title === 'string' ? entry.title : null,
        thumbnail: typeof entry.thumbnail === 'string' ? entry.thumbnail : null,
      };
      if (folder) request.playlist_title = card.info.title;
      items.push({ card: index, entry: entryIndex, request });
    }
  });
  return items;
}

// What the cards keep after a partly refused batch: only what is still to
// start. A card whose every request started goes, with its address (unless
// another card of the same address still has something to start); a list card
// that started some of its entries unchecks those.
export interface Remainder {
  remove: string[];
  uncheck: { card: number; entries: number[] }[];
}

export function remainder(cards: readonly Card[], started: readonly BatchItem[]): Remainder {
  const startedBy = new Map<number, number[]>();
  for (const item of started) startedBy.set(item.card, [...(startedBy.get(item.card) ?? []), item.entry ?? -1]);
  const done = cards.map((card, index) => {
    const count = startedBy.get(index)?.length ?? 0;
    if (card.kind === 'video') return count === 1;
    if (card.kind === 'list') return count > 0 && count === chosenEntries(card).length;
    return false;
  });
  const uncheck: Remainder['uncheck'] = [];
  const gone = new Set<string>();
  const kept = new Set<string>();
  cards.forEach((card, index) => {
    if (card.kind === 'none') return;
    const entries = startedBy.get(index);
    if (card.kind === 'list' && entries && !done[index]) uncheck.push({ card: index, entries });
    (done[index] ? gone : kept).add(card.url);
  });
  return { remove: [...gone].filter((url) => !kept.has(url)), uncheck };
}

export type StartAnswer = ReadonlyArray<string | { error: string }>;

// The refusal a request got, or null when it started. An item the backend
// never sent, or sent in another shape, counts as refused without a reason:
// the page cannot tell that it started.
export function refusal(answer: StartAnswer, index: number): string | null {
  const item: unknown = answer[index];
  if (typeof item === 'string') return null;
  if (item !== null && typeof item === 'object' && typeof (item as { error?: unknown }).error === 'string') {
    return (item as { error: string }).error;
  }
  return '';
}
