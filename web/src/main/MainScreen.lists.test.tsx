import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { PlaylistEntry, VideoInfo } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, videoInfo } from '../test/records';
import { MainScreen } from './MainScreen';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const LIST = 'https://media.example/playlist';
const BOTH = 'https://www.youtube.com/watch?v=vvv&list=PL1';
const PLAIN = 'https://vimeo.com/333';

const entries = (n: number): PlaylistEntry[] =>
  Array.from({ length: n }, (_, i) => ({ id: `e${i + 1}`, url: `https://media.example/v${i + 1}`, title: `第 ${i + 1} 集`, duration: 60 + i }));

const listInfo = (list: PlaylistEntry[], title = '合集'): VideoInfo =>
  videoInfo({ id: 'L', title, uploader: '频道', is_playlist: true, entries: list });

// Each address answers as itself: a video, or for LIST the list it holds.
function setup({ list = entries(3), api: overrides = {} as Partial<Api>, settings = settingsRecord({ proxy: 'http://127.0.0.1:7890' }) } = {}) {
  const api = fakeApi({
    probeUrl: async (url) => (url === LIST ? listInfo(list) : videoInfo({ id: url, title: `视频 ${url.slice(-3)}`, webpage_url: url })),
    ...overrides,
  });
  const store = createAppStore(api);
  store.setState({ status: statusRecord(), settings });
  render(
    <ServicesProvider api={api} store={store}>
      <MainScreen />
    </ServicesProvider>,
  );
  return { api };
}

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(700);
  });
async function paste(text: string) {
  fireEvent.change(screen.getByRole('textbox', { name: '链接' }), { target: { value: text } });
  await settle();
}
const startButton = () => screen.getByRole('button', { name: /^下载/ });
const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const scrollList = (top: number) => {
  const list = screen.getByRole('list', { name: '列表条目' }).parentElement!;
  list.scrollTop = top;
  fireEvent.scroll(list);
};
const press = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
    await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});
afterEach(() => vi.useRealTimers());

describe('the list card', () => {
  it('lists the entries checked, greys those without an http(s) address, and counts what is checked', async () => {
    setup({ list: [...entries(2), { id: 'x', title: '无地址' }, { id: 'y', url: 'ftp://media.example/y' }, { id: 'z' }] });
    await paste(LIST);
    const card = screen.getByRole('group', { name: '合集' });
    expect(within(card).getByText('播放列表 · 5 个视频')).toBeInTheDocument();
    expect(within(card).getByText('频道')).toBeInTheDocument();
    expect(within(card).getByText('1:01')).toBeInTheDocument();
    expect(box('第 1 集').checked).toBe(true);
    expect(box('第 2 集').checked).toBe(true);
    for (const name of ['无地址', 'ftp://media.example/y', '(无标题)']) {
      expect(box(name)).toBeDisabled();
      expect(box(name).checked).toBe(false);
    }
    expect(startButton()).toHaveAccessibleName('下载 2 个');

    fireEvent.click(box('第 2 集'));
    expect(box('第 2 集').checked).toBe(false);
    expect(startButton()).toHaveAccessibleName('下载');
    fireEvent.click(box('无地址'));
    expect(box('无地址').checked).toBe(false);

    fireEvent.click(within(card).getByRole('button', { name: '全不选' }));
    expect(box('第 1 集').checked).toBe(false);
    expect(startButton()).toHaveAccessibleName('下载 0 个');
    expect(startButton()).toBeDisabled();

    fireEvent.click(within(card).getByRole('button', { name: '全选' }));
    expect(startButton()).toHaveAccessibleName('下载 2 个');
    expect(box('ftp://media.example/y').checked).toBe(false);
  });

  it('shows the first 50 entries of a long list until asked for all', async () => {
    setup({ list: entries(1200) });
    await paste(LIST);
    // Every entry is checked, shown or not.
    expect(startButton()).toHaveAccessibleName('下载 1200 个');
    scrollList(10_000_000);
    expect(box('第 50 集')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: '第 51 集' })).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '显示全部 1200 个' }));
    expect(screen.queryByRole('button', { name: /^显示全部/ })).not.toBeInTheDocument();
    scrollList(1199 * 30);
    expect(box('第 1200 集')).toBeInTheDocument();
    // Only the rows in sight are drawn.
    expect(screen.getAllByRole('checkbox').length).toBeLessThan(60);
    fireEvent.click(box('第 1200 集'));
    expect(startButton()).toHaveAccessibleName('下载 1199 个');
  });

  it('shows an empty list with 0 and nothing to start', async () => {
    const { api } = setup({ list: [] });
    await paste(LIST);
    expect(screen.getByText('播放列表 · 0 个视频')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox')).not.toBeInTheDocument();
    expect(startButton()).toHaveAccessibleName('下载 0 个');
    expect(startButton()).toBeDisabled();
    expect(api.startDownloads).not.toHaveBeenCalled();
  });

  it.each([
    ['named after the list', undefined, '合集'],
    ['in the download folder itself', false, undefined],
  ])('starts a video and the checked entries in one batch, %s', async (_name, playlist_folder, folder) => {
    const { api } = setup({ settings: settingsRecord({ proxy: 'http://127.0.0.1:7890', playlist_folder }) });
    await paste(`${PLAIN}\n${LIST}`);
    fireEvent.click(box('第 2 集'));
    expect(startButton()).toHaveAccessibleName('下载 3 个');
    await press('下载 3 个');
    expect(api.startDownloads).toHaveBeenCalledTimes(1);
    const requests = api.startDownloads.mock.calls[0]![0];
    expect(requests.map((r) => [r.url, r.title, r.playlist_title])).toEqual([
      [PLAIN, '视频 333', undefined],
      ['https://media.example/v1', '第 1 集', folder],
      ['https://media.example/v3', '第 3 集', folder],
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 3 个下载任务');
    expect(screen.queryByRole('group', { name: '合集' })).not.toBeInTheDocument();
  });

  it('keeps the list card with only the refused entries checked', async () => {
    const { api } = setup({
      api: { startDownloads: vi.fn(async () => ['t1', { error: '无效链接: v2' }, 't3']) },
    });
    await paste(LIST);
    await press('下载 3 个');
    expect(toast.error).toHaveBeenCalledWith('开始下载失败', { description: '无效链接: v2' });
    expect(box('第 1 集').checked).toBe(false);
    expect(box('第 2 集').checked).toBe(true);
    expect(box('第 3 集').checked).toBe(false);
    await press('下载');
    expect(api.startDownloads.mock.calls[1]![0].map((r) => r.url)).toEqual(['https://media.example/v2']);
  });
});

describe('仅此视频 / 整个列表', () => {
  function deferredList() {
    const waiting: { resolve: (info: VideoInfo) => void; reject: (reason: unknown) => void }[] = [];
    const probeUrl = vi.fn((url: string, playlist?: boolean) =>
      playlist
        ? new Promise<VideoInfo>((resolve, reject) => waiting.push({ resolve, reject }))
        : Promise.resolve(videoInfo({ id: 'v', title: '单个视频', webpage_url: url })),
    );
    return { probeUrl, waiting };
  }
  const choice = (name: string) => screen.getByRole('button', { name });

  it('is offered only where the address is both, with the video chosen', async () => {
    setup();
    await paste(`${BOTH}\n${PLAIN}`);
    expect(screen.getAllByRole('group', { name: '下载范围' })).toHaveLength(1);
    const card = screen.getByRole('group', { name: '视频 PL1' });
    expect(within(card).getByRole('button', { name: '仅此视频' })).toHaveAttribute('aria-pressed', 'true');
    expect(within(card).getByRole('button', { name: '整个列表' })).toHaveAttribute('aria-pressed', 'false');
  });

  it('probes the whole list once on demand, turns into the list card and back without probing again', async () => {
    const { probeUrl, waiting } = deferredList();
    setup({ api: { probeUrl } });
    await paste(BOTH);
    expect(startButton()).toHaveAccessibleName('下载');
    await press('整个列表');
    expect(probeUrl).toHaveBeenLastCalledWith(BOTH, true);
    expect(within(screen.getByRole('group', { name: '单个视频' })).getByLabelText('解析中')).toBeInTheDocument();

    await act(async () => waiting[0]!.resolve(listInfo(entries(4), '整个合集')));
    const card = screen.getByRole('group', { name: '整个合集' });
    expect(within(card).getByText('播放列表 · 4 个视频')).toBeInTheDocument();
    expect(startButton()).toHaveAccessibleName('下载 4 个');
    fireEvent.click(box('第 4 集'));

    await press('仅此视频');
    expect(screen.getByRole('group', { name: '单个视频' })).toBeInTheDocument();
    expect(startButton()).toHaveAccessibleName('下载');
    await press('整个列表');
    // The list comes back as it was left, without a second probe.
    expect(startButton()).toHaveAccessibleName('下载 3 个');
    expect(probeUrl.mock.calls.filter(([, playlist]) => playlist)).toHaveLength(1);
  });

  it('shows why the list could not be probed and keeps the video working', async () => {
    const { probeUrl, waiting } = deferredList();
    const { api } = setup({ api: { probeUrl } });
    await paste(BOTH);
    await press('整个列表');
    const advice = '无法访问该列表\n建议：检查网络';
    await act(async () => waiting[0]!.reject(advice));
    const card = screen.getByRole('group', { name: '单个视频' });
    expect(within(card).getByText((_, el) => el?.tagName === 'P' && el.textContent === advice)).toBeInTheDocument();
    expect(choice('仅此视频')).toHaveAttribute('aria-pressed', 'true');

    await press('下载');
    expect(api.startDownloads.mock.calls[0]![0].map((r) => r.url)).toEqual([BOTH]);
  });

  it('drops the answer for a card removed while its list was probed', async () => {
    const { probeUrl, waiting } = deferredList();
    setup({ api: { probeUrl } });
    await paste(BOTH);
    await press('整个列表');
    fireEvent.click(within(screen.getByRole('group', { name: '单个视频' })).getByRole('button', { name: '移除' }));
    await paste(BOTH);
    await act(async () => waiting[0]!.resolve(listInfo(entries(2))));
    expect(choice('仅此视频')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.queryByText('播放列表 · 2 个视频')).not.toBeInTheDocument();
    // The new card knows no list yet: asking for it probes afresh.
    await press('整个列表');
    expect(waiting).toHaveLength(2);
    expect(screen.queryByText('播放列表 · 2 个视频')).not.toBeInTheDocument();
    await act(async () => waiting[1]!.resolve(listInfo(entries(5))));
    expect(screen.getByText('播放列表 · 5 个视频')).toBeInTheDocument();
  });
});
