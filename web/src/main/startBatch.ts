// The start button's batch, apart from React so that both guards, the
// requests it builds and the answer's handling can be checked without
// rendering the screen.
import { toast } from 'sonner';
import { buildDownloadRequest } from './request';
import { errorText } from '../lib/format';
import { chosenEntries, type Card } from './cards';
import type { AppSettings, DownloadMode, DownloadRequest, YtDlpStatus } from '../lib/types';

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
function refusal(answer: StartAnswer, index: number): string | null {
  const item: unknown = answer[index];
  if (typeof item === 'string') return null;
  if (item !== null && typeof item === 'object' && typeof (item as { error?: unknown }).error === 'string') {
    return (item as { error: string }).error;
  }
  return '';
}

export interface StartBatchInput {
  settings: AppSettings | null;
  status: YtDlpStatus | null;
  cards: readonly Card[];
  // One mode for the whole batch, from the controls row.
  mode: DownloadMode;
  startDownloads: (requests: DownloadRequest[]) => Promise<StartAnswer>;
  refreshTasks: () => Promise<void>;
  setStarting: (starting: boolean) => void;
  // Called after every start succeeded, to empty the text and the cards.
  onAllStarted: () => void;
  // Called when some requests were refused, with those that started, so the
  // cards can keep only what is still to start.
  onPartlyStarted: (started: readonly BatchItem[]) => void;
}

export type StartBatchOutcome = 'skipped' | 'not-ready' | 'nothing' | 'empty' | 'started' | 'partly' | 'failed';

export async function startBatch(input: StartBatchInput): Promise<StartBatchOutcome> {
  const { settings, status, cards } = input;
  if (!settings) return 'skipped';
  if (status?.installed !== true) {
    toast.error('yt-dlp 未就绪', { description: '请先点击「一键安装」' });
    return 'not-ready';
  }
  if (!cards.some((card) => card.kind !== 'none')) {
    toast.error('还没有可下载的视频', { description: '请先粘贴有效链接并等待解析' });
    return 'nothing';
  }
  const items = batchRequests(cards, input.mode, settings);
  // Only list cards with nothing checked: the button says 0 and is disabled.
  if (items.length === 0) return 'empty';

  input.setStarting(true);
  try {
    let answer: StartAnswer;
    try {
      answer = await input.startDownloads(items.map((item) => item.request));
    } catch (reason) {
      // The whole call failed, so nothing started.
      toast.error('开始下载失败', { description: errorText(reason) });
      return 'failed';
    }
    const started: BatchItem[] = [];
    // One toast per distinct reason: a folder the backend refuses refuses
    // every request alike, and a thousand identical toasts help nobody.
    const reasons = new Set<string>();
    items.forEach((item, index) => {
      const reason = refusal(answer, index);
      if (reason === null) started.push(item);
      else reasons.add(reason);
    });
    if (started.length > 0) {
      toast.success(`已加入 ${started.length} 个下载任务`);
      void input.refreshTasks();
    }
    if (reasons.size === 0) {
      input.onAllStarted();
      return 'started';
    }
    for (const reason of reasons) {
      if (reason === '') toast.error('开始下载失败');
      else toast.error('开始下载失败', { description: reason });
    }
    input.onPartlyStarted(started);
    return started.length > 0 ? 'partly' : 'failed';
  } finally {
    input.setStarting(false);
  }
}
