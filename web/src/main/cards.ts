// What each parsed address shows and would start: its parse entry combined
// with what the person did on its card (the choice between the video and the
// whole list, the entries checked, the list shown in full). Kept apart from
// React so that the count and the requests can be checked as tables.
import type { PlaylistEntry, VideoInfo } from '../lib/types';
import type { FormatChoice } from './formats';
import type { ParseEntry } from './parseEntry';
import { entryAddress, initialChecks, listEntries } from './playlist';

// The whole list asked for through the choice on a video card.
export type ListProbe =
  | { state: 'idle' }
  | { state: 'loading' }
  | { state: 'ok'; info: VideoInfo }
  | { state: 'error'; error: string };

export interface CardState {
  // Which side of the choice is shown; only a card that offers it changes it.
  view: 'video' | 'list';
  probe: ListProbe;
  // Null until the person changes a check box: every startable entry.
  checks: readonly boolean[] | null;
  showAll: boolean;
}

export const INITIAL_CARD: CardState = { view: 'video', probe: { state: 'idle' }, checks: null, showAll: false };

export type Card =
  // Still probing, or the probe failed: nothing to start.
  | { kind: 'none' }
  // `format`: the formats chosen by hand on the card, which its request asks for.
  | { kind: 'video'; url: string; info: VideoInfo; format?: FormatChoice }
  | {
      kind: 'list';
      url: string;
      info: VideoInfo;
      entries: readonly PlaylistEntry[];
      checks: readonly boolean[];
      // Reached through the choice, so the card can go back to the video.
      chosen: boolean;
    };

export function cardOf(entry: ParseEntry, state: CardState = INITIAL_CARD): Card {
  if (entry.state !== 'ok') return { kind: 'none' };
  const direct = listEntries(entry.info);
  if (direct !== null) {
    return {
      kind: 'list',
      url: entry.url,
      info: entry.info,
      entries: direct,
      checks: state.checks ?? initialChecks(direct),
      chosen: false,
    };
  }
  if (state.view === 'list' && state.probe.state === 'ok') {
    const { info } = state.probe;
    // An answer without entries is a list of none: shown, nothing to start.
    const entries = listEntries(info) ?? [];
    return { kind: 'list', url: entry.url, info, entries, checks: state.checks ?? initialChecks(entries), chosen: true };
  }
  return entry.format ? { kind: 'video', url: entry.url, info: entry.info, format: entry.format } : { kind: 'video', url: entry.url, info: entry.info };
}

// The entries of a list card that its start sends, in list order: checked
// and startable. The second test holds even if a check were set on a greyed
// entry, so such an entry can never reach the backend.
export function chosenEntries(card: Extract<Card, { kind: 'list' }>): { index: number; url: string }[] {
  const chosen: { index: number; url: string }[] = [];
  card.entries.forEach((entry, index) => {
    if (card.checks[index] !== true) return;
    const url = entryAddress(entry);
    if (url !== null) chosen.push({ index, url });
  });
  return chosen;
}

// What the start button counts: one per video card, the chosen entries of
// each list card; the same rule as the requests the button sends.
export function startCount(cards: readonly Card[]): number {
  let n = 0;
  for (const card of cards) {
    if (card.kind === 'video') n += 1;
    else if (card.kind === 'list') n += chosenEntries(card).length;
  }
  return n;
}

// Keys stay the same while other entries come and go, so a card does not
// replay its entrance, nor lose its choices, each time the text is edited.
// An address typed twice is told apart by its occurrence.
export function cardKeys(entries: readonly ParseEntry[]): string[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const n = seen.get(entry.url) ?? 0;
    seen.set(entry.url, n + 1);
    return `${entry.url}#${n}`;
  });
}

// The same card object for the same entry and state, so a memoized card
// redraws only when its own entry or choices changed.
const cache = new WeakMap<ParseEntry, WeakMap<CardState, Card>>();

export function cachedCard(entry: ParseEntry, state: CardState = INITIAL_CARD): Card {
  let byState = cache.get(entry);
  if (byState === undefined) {
    byState = new WeakMap();
    cache.set(entry, byState);
  }
  let card = byState.get(state);
  if (card === undefined) {
    card = cardOf(entry, state);
    byState.set(state, card);
  }
  return card;
}
