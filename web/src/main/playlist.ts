// What the page decides about lists, apart from React: which addresses offer
// the choice between the video and its whole list, which entries of a list
// can be started, and the check boxes of a list card.
import type { PlaylistEntry, VideoInfo } from '../lib/types';

function parseHttp(address: string): URL | null {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
}

function isBilibiliHost(host: string): boolean {
  return host === 'bilibili.com' || host.endsWith('.bilibili.com');
}

// An address that names a video and, at the same time, a list it belongs to:
// a `list` query parameter with a value (YouTube's watch?v=…&list=…, and any
// other site that says it the same way), or a Bilibili video, whose parts
// form a list. Such a card offers "仅此视频 / 整个列表".
export function offersListChoice(address: string): boolean {
  const url = parseHttp(address);
  if (url === null) return false;
  if (url.searchParams.getAll('list').some((value) => value.trim() !== '')) return true;
  return isBilibiliHost(url.hostname.toLowerCase()) && /^\/video\/[^/]/.test(url.pathname);
}

// The address an entry would be downloaded from, or null when it has none the
// backend would accept. Only http(s) passes: an entry's address comes from
// the probed page and may be anything.
export function entryAddress(entry: PlaylistEntry): string | null {
  const raw = entry.url;
  if (typeof raw !== 'string' || raw.trim() === '') return null;
  return parseHttp(raw) === null ? null : raw.trim();
}

export function entryTitle(entry: PlaylistEntry): string {
  if (typeof entry.title === 'string' && entry.title.trim() !== '') return entry.title;
  if (typeof entry.url === 'string' && entry.url.trim() !== '') return entry.url;
  return '(无标题)';
}

// The list an answer describes, when it is one: `entries` present, even empty.
export function listEntries(info: VideoInfo): readonly PlaylistEntry[] | null {
  return Array.isArray(info.entries) ? info.entries : null;
}

// At first every entry that can be started is checked; the others never are.
export function initialChecks(entries: readonly PlaylistEntry[]): boolean[] {
  return entries.map((entry) => entryAddress(entry) !== null);
}

export function checkAll(entries: readonly PlaylistEntry[]): boolean[] {
  return initialChecks(entries);
}

export function checkNone(entries: readonly PlaylistEntry[]): boolean[] {
  return entries.map(() => false);
}

// A greyed entry stays unchecked whatever is asked.
export function toggleCheck(
  entries: readonly PlaylistEntry[],
  checks: readonly boolean[],
  index: number,
): readonly boolean[] {
  const entry = entries[index];
  if (entry === undefined || entryAddress(entry) === null) return checks;
  const next = checks.slice();
  next[index] = !checks[index];
  return next;
}

export function checkedCount(checks: readonly boolean[]): number {
  let n = 0;
  for (const checked of checks) if (checked) n += 1;
  return n;
}

// A long list shows this many entries until the person asks for all.
export const FIRST_ENTRIES = 50;

export function listSummary(count: number): string {
  return `播放列表 · ${count} 个视频`;
}

export function showAllLabel(count: number): string {
  return `显示全部 ${count} 个`;
}
