import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { toast } from 'sonner';
import { batchRequests, remainder } from './startBatch';
import { cardOf, INITIAL_CARD, type Card } from './cards';
import type { ParseEntry } from './parseEntry';
import type { Api } from '../lib/api';
import { createAppStore, type StartBatchInput } from '../lib/store';
import type { AppSettings, DownloadRequest, PlaylistEntry, VideoInfo, YtDlpStatus } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, videoInfo } from '../test/records';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

// The settings' own defaults differ from the mode the input passes, so the
// requests show which of the two they follow.
const settings = settingsRecord({ default_quality: '1080', default_container: 'mp4' });
const installed = statusRecord();
const mode = { kind: 'video', quality: '720', container: 'mkv' } as const;

const info = (title: string): VideoInfo => videoInfo({ id: title, title });
const ok = (url: string): ParseEntry => ({ url, state: 'ok', info: info(url) });
const video = (url: string): Card => cardOf(ok(url));

// A list card as the probe of a list answers it: its own title and cover
// differ from every entry's, so a request shows which one it took.
const ENTRIES: PlaylistEntry[] = [
  { id: 'e1', url: 'https://l.example/1', title: '第一集', thumbnail: 'https://i.example/1.jpg', duration: 61 },
  { id: 'e2', url: 'https://l.example/2' },
  { id: 'e3', title: '没有地址' },
  { id: 'e4', url: 'ftp://l.example/4', title: '别的协议' },
  { id: 'e5', url: 'https://l.example/5', title: '第五集' },
];
function list(checks: readonly boolean[] | null = null, entries: PlaylistEntry[] = ENTRIES): Card {
  const listInfo = videoInfo({ id: 'L', title: '合集', thumbnail: 'https://i.example/list.jpg', is_playlist: true, entries });
  return cardOf({ url: 'https://l.example/list', state: 'ok', info: listInfo }, { ...INITIAL_CARD, checks });
}

// The store's action as the start button calls it, with the store holding
// these settings and this status and the backend answering startDownloads as
// given; refreshTasks is the task list read again.
interface BatchArgs extends StartBatchInput {
  settings: AppSettings | null;
  status: YtDlpStatus | null;
  startDownloads: Mock<Api['startDownloads']>;
  refreshTasks: Mock<Api['listTasks']>;
}

function input(overrides: Partial<Omit<BatchArgs, 'refreshTasks'>> = {}): BatchArgs {
  return {
    settings,
    status: installed,
    cards: [video('https://a.example/1'), cardOf({ url: 'https://b.example/2', state: 'error', error: 'x' }), video('https://c.example/3')],
    mode,
    startDownloads: vi.fn(async (requests: DownloadRequest[]) => requests.map((_, i) => `id-${i}`)),
    refreshTasks: vi.fn(async () => []),
    setStarting: vi.fn(),
    onAllStarted: vi.fn(),
    onPartlyStarted: vi.fn(),
    ...overrides,
  };
}

function startBatch(args: BatchArgs) {
  const store = createAppStore(fakeApi({ startDownloads: args.startDownloads, listTasks: args.refreshTasks }));
  store.setState({ settings: args.settings, status: args.status });
  return store.getState().startBatch(args);
}

const sent = (args: BatchArgs) => args.startDownloads.mock.calls.map(([requests]) => requests);

beforeEach(() => {
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});

describe('batchRequests', () => {
  const picked = (cards: Card[], over = settings) =>
    batchRequests(cards, mode, over).map(({ card, entry, request }) => [card, entry, request.url, request.title, request.thumbnail]);

  it.each([
    [
      'every startable entry at first, greyed ones never',
      [list()],
      [
        [0, 0, 'https://l.example/1', '第一集', 'https://i.example/1.jpg'],
        [0, 1, 'https://l.example/2', null, null],
        [0, 4, 'https://l.example/5', '第五集', null],
      ],
    ],
    [
      'unchecked entries skipped, a check forced onto a greyed entry ignored',
      [list([false, true, true, true, false])],
      [[0, 1, 'https://l.example/2', null, null]],
    ],
    [
      'cards in order, entries in list order between videos',
      [video('https://a.example/1'), list([true, false, false, false, true]), cardOf({ url: 'https://x', state: 'loading' }), video('https://c.example/3')],
      [
        [0, null, 'https://a.example/1', 'https://a.example/1', null],
        [1, 0, 'https://l.example/1', '第一集', 'https://i.example/1.jpg'],
        [1, 4, 'https://l.example/5', '第五集', null],
        [3, null, 'https://c.example/3', 'https://c.example/3', null],
      ],
    ],
    ['an empty list sends nothing', [list(null, [])], []],
    ['a list with nothing checked sends nothing', [list([false, false, false, false, false])], []],
  ])('%s', (_name, cards, expected) => {
    expect(picked(cards as Card[])).toEqual(expected);
  });

  it.each([
    ['absent', undefined, '合集'],
    ['on', true, '合集'],
    ['off', false, undefined],
  ])('names the list for its folder when the setting is %s', (_name, playlist_folder, title) => {
    const [entry] = batchRequests([list([true, false, false, false, false]), video('https://a.example/1')], mode, {
      ...settings,
      playlist_folder,
    });
    const single = batchRequests([video('https://a.example/1')], mode, { ...settings, playlist_folder });
    expect(entry!.request.playlist_title).toBe(title);
    expect('playlist_title' in entry!.request).toBe(title !== undefined);
    // A single video never names a list, whatever the setting.
    expect('playlist_title' in single[0]!.request).toBe(false);
  });

  it('gives an entry the mode and settings of the batch', () => {
    const { request } = batchRequests([list([true, false, false, false, false])], mode, settings)[0]!;
    expect(request).toMatchObject({ mode, output_dir: settings.output_dir, filename_template: settings.filename_template, playlist_items: null });
  });
});

describe('startBatch', () => {
  it('does nothing at all while the settings are not loaded', async () => {
    const args = input({ settings: null });
    expect(await startBatch(args)).toBe('skipped');
    expect(toast.error).not.toHaveBeenCalled();
    expect(args.startDownloads).not.toHaveBeenCalled();
  });

  it.each([
    ['no status is known', null],
    ['yt-dlp is missing', statusRecord({ installed: false })],
  ])('refuses with the install hint when %s', async (_name, status) => {
    const args = input({ status });
    expect(await startBatch(args)).toBe('not-ready');
    expect(toast.error).toHaveBeenCalledWith('yt-dlp 未就绪', { description: '请先点击「一键安装」' });
    expect(args.startDownloads).not.toHaveBeenCalled();
    expect(args.setStarting).not.toHaveBeenCalled();
  });

  it('refuses when no entry is parsed yet', async () => {
    const args = input({
      cards: [cardOf({ url: 'https://a.example/1', state: 'loading' }), cardOf({ url: 'https://b.example/2', state: 'error', error: 'x' })],
    });
    expect(await startBatch(args)).toBe('nothing');
    expect(toast.error).toHaveBeenCalledWith('还没有可下载的视频', {
      description: '请先粘贴有效链接并等待解析',
    });
    expect(args.startDownloads).not.toHaveBeenCalled();
  });

  it('sends nothing and says nothing when the only list has nothing checked', async () => {
    const args = input({ cards: [list([false, false, false, false, false])] });
    expect(await startBatch(args)).toBe('empty');
    expect(args.startDownloads).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
    expect(args.setStarting).not.toHaveBeenCalled();
  });

  it('starts every parsed card in one call, in order, then reports, clears and refreshes', async () => {
    const args = input({ cards: [video('https://a.example/1'), list([true, false, false, false, true]), video('https://c.example/3')] });
    expect(await startBatch(args)).toBe('started');
    expect(sent(args)).toHaveLength(1);
    expect(sent(args)[0]!.map((r) => [r.url, r.mode])).toEqual([
      ['https://a.example/1', mode],
      ['https://l.example/1', mode],
      ['https://l.example/5', mode],
      ['https://c.example/3', mode],
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 4 个下载任务');
    expect(args.onAllStarted).toHaveBeenCalledTimes(1);
    expect(args.onPartlyStarted).not.toHaveBeenCalled();
    expect(args.refreshTasks).toHaveBeenCalledTimes(1);
    expect(vi.mocked(args.setStarting).mock.calls).toEqual([[true], [false]]);
  });

  it('starts the rest when some requests are refused, one toast per reason, and hands back what started', async () => {
    const folder = '下载目录不可写：/tmp/out';
    const startDownloads = vi.fn(async () => ['id-1', { error: folder }, { error: folder }, 'id-4', 'id-5', { error: '无效链接: x' }]);
    const cards = [video('https://a.example/1'), list([true, true, false, false, true]), video('https://c.example/3'), video('https://d.example/4')];
    const args = input({ startDownloads, cards });
    expect(await startBatch(args)).toBe('partly');
    expect(vi.mocked(toast.error).mock.calls).toEqual([
      ['开始下载失败', { description: folder }],
      ['开始下载失败', { description: '无效链接: x' }],
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 3 个下载任务');
    const started = vi.mocked(args.onPartlyStarted).mock.calls[0]![0].map((item) => [item.card, item.entry]);
    expect(started).toEqual([
      [0, null],
      [1, 4],
      [2, null],
    ]);
    expect(args.onAllStarted).not.toHaveBeenCalled();
    expect(args.refreshTasks).toHaveBeenCalledTimes(1);
    expect(vi.mocked(args.setStarting).mock.calls).toEqual([[true], [false]]);
  });

  it.each([
    ['the call fails', vi.fn().mockRejectedValue(new Error('坏了')), [['开始下载失败', { description: '坏了' }]]],
    [
      'every request is refused alike',
      vi.fn(async () => [{ error: '无效链接: a' }, { error: '无效链接: a' }]),
      [['开始下载失败', { description: '无效链接: a' }]],
    ],
    // A request the answer does not mention gets no made-up reason.
    [
      'the answer leaves a request out',
      vi.fn(async () => [{ error: '无效链接: a' }]),
      [['开始下载失败', { description: '无效链接: a' }], ['开始下载失败']],
    ],
  ])('starts nothing visible and refreshes nothing when %s', async (_name, startDownloads, toasts) => {
    const args = input({ startDownloads });
    expect(await startBatch(args)).toBe('failed');
    expect(vi.mocked(toast.error).mock.calls).toEqual(toasts);
    expect(toast.success).not.toHaveBeenCalled();
    expect(args.onAllStarted).not.toHaveBeenCalled();
    expect(args.refreshTasks).not.toHaveBeenCalled();
    expect(vi.mocked(args.setStarting).mock.calls).toEqual([[true], [false]]);
  });
});

describe('remainder', () => {
  const A = video('https://a.example/1');
  const L = list([true, true, false, false, true]);
  const item = (card: number, entry: number | null) => ({ card, entry, request: {} as DownloadRequest });

  it.each<[string, Card[], ReturnType<typeof item>[], ReturnType<typeof remainder>]>([
    ['a started video goes, a refused one stays', [A, video('https://c.example/3')], [item(0, null)], { remove: ['https://a.example/1'], uncheck: [] }],
    ['a list started in full goes', [L], [item(0, 0), item(0, 1), item(0, 4)], { remove: ['https://l.example/list'], uncheck: [] }],
    ['a list started in part unchecks what started', [L], [item(0, 0), item(0, 4)], { remove: [], uncheck: [{ card: 0, entries: [0, 4] }] }],
    ['a list refused in full keeps every check', [A, L], [item(0, null)], { remove: ['https://a.example/1'], uncheck: [] }],
    // The text holds the address once per card; removing it would take the refused card too.
    ['an address typed twice stays while one of its cards is refused', [A, A], [item(0, null)], { remove: [], uncheck: [] }],
    ['cards still probing are left alone', [cardOf({ url: 'https://x', state: 'loading' }), A], [item(1, null)], { remove: ['https://a.example/1'], uncheck: [] }],
  ])('%s', (_name, cards, started, expected) => {
    expect(remainder(cards, started)).toEqual(expected);
  });
});
