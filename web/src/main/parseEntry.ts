import type { VideoInfo } from '../lib/types';
import type { FormatChoice } from './formats';

// One card of the parsed list: one per address occurrence in the link text.
export type ParseEntry =
  | { url: string; state: 'loading' }
  // `format`: the formats chosen by hand on the card, when someone did.
  | { url: string; state: 'ok'; info: VideoInfo; format?: FormatChoice }
  | { url: string; state: 'error'; error: string };

export function parsedCount(entries: readonly ParseEntry[]): number {
  return entries.filter((entry) => entry.state === 'ok').length;
}

// "下载 " alone for one download, with the count from two on. While nothing
// is parsed yet the button reads "下载 " too; once cards are parsed but none
// would start (lists with nothing checked) it says 0.
export function startLabel(count: number, nothingChosen = false): string {
  if (nothingChosen) return '下载 0 个';
  return count > 1 ? `下载 ${count} 个` : '下载 ';
}

export function parsedListHeader(entries: readonly ParseEntry[]): string {
  const settled = entries.filter((entry) => entry.state !== 'loading').length;
  if (settled < entries.length) return `解析中… ${settled}/${entries.length}`;
  return `已解析 · ${parsedCount(entries)} 个`;
}
