import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import { ServicesProvider } from '../lib/services';
import { createAppStore, type AppStore } from '../lib/store';
import type { VideoInfo, YtDlpStatus } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { missingStatus, settingsRecord, statusRecord, taskRecord, videoInfo } from '../test/records';
import { MainScreen } from './MainScreen';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const A = 'https://www.youtube.com/watch?v=aaa';
const B = 'https://www.bilibili.com/video/BV1bbb';
const C = 'https://vimeo.com/333';

// The drop-down tests start from these defaults, and a set proxy keeps the
// proxy suggestion away.
const settings = settingsRecord({
  default_quality: '720',
  default_container: 'mkv',
  default_audio_format: 'opus',
  proxy: 'http://127.0.0.1:7890',
});
const installed = statusRecord();
const missing = missingStatus();

// The cards show the title, uploader, view count and duration.
const infoFor = (url: string): VideoInfo =>
  videoInfo({
    id: url,
    title: `标题 ${url.slice(-3)}`,
    webpage_url: url,
    uploader: '上传者',
    view_count: 12_345,
    duration: 65,
  });

interface Probe {
  url: string;
  resolve: (info: VideoInfo) => void;
  reject: (reason: unknown) => void;
}

function setup({ status = installed as YtDlpStatus | null, api: overrides = {} as Partial<Api> } = {}) {
  const probes: Probe[] = [];
  const api = fakeApi({
    checkYtDlp: async () => installed,
    probeUrl: (url: string) => new Promise<VideoInfo>((resolve, reject) => probes.push({ url, resolve, reject })),
    ...overrides,
  });
  const store: AppStore = createAppStore(api);
  store.setState({ status, settings });
  render(
    <ServicesProvider api={api} store={store}>
      <MainScreen />
    </ServicesProvider>,
  );
  const answer = async (index: number, outcome: 'ok' | unknown = 'ok') => {
    const probe = probes[index]!;
    await act(async () => {
      if (outcome === 'ok') probe.resolve(infoFor(probe.url));
      else probe.reject(outcome);
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  // Types the text and answers each probe it leads to with a result; the
  // probes go out one at a time, so the count grows as they are answered.
  const parse = async (text: string) => {
    type(text);
    await wait(600);
    for (let i = 0; i < probes.length; i += 1) await answer(i);
  };
  return { api, store, probes, answer, parse, probed: () => probes.map((p) => p.url) };
}

const area = () => screen.getByRole('textbox', { name: '链接' }) as HTMLTextAreaElement;
const type = (value: string) => fireEvent.change(area(), { target: { value } });
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const quality = () => screen.getByRole('combobox', { name: '画质' }) as HTMLSelectElement;
const container = () => screen.getByRole('combobox', { name: '格式' }) as HTMLSelectElement;
const audioFormat = () => screen.getByRole('combobox', { name: '音频格式' }) as HTMLSelectElement;
const startButton = () => screen.getByRole('button', { name: /^下载/ });
const tab = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  // Only the clipboard tests install one.
  delete (navigator as { clipboard?: unknown }).clipboard;
});

describe('MainScreen probing', () => {
  it('waits for quick edits to settle and probes once, in text order, one at a time', async () => {
    const { probed, answer } = setup();
    type('https://www.you');
    await wait(300);
    type(A);
    await wait(300);
    type(`${A}\n${B}`);
    await wait(599);
    expect(probed()).toEqual([]);
    await wait(1);
    expect(probed()).toEqual([A]);
    expect(screen.getByText('解析中… 0/2')).toBeInTheDocument();

    await answer(0);
    expect(probed()).toEqual([A, B]);
    expect(screen.getByText('解析中… 1/2')).toBeInTheDocument();
    await answer(1);
    expect(screen.getByText('已解析 · 2 个')).toBeInTheDocument();
    expect(screen.getByText('标题 aaa')).toBeInTheDocument();
    expect(screen.getByText('标题 bbb')).toBeInTheDocument();
    // The text stays as typed while probes run.
    expect(area().value).toBe(`${A}\n${B}`);
  });

  it('probes an address typed twice twice and shows two cards', async () => {
    const { probed, parse } = setup();
    await parse(`${A}\n${A}`);
    expect(probed()).toEqual([A, A]);
    expect(screen.getAllByText('标题 aaa')).toHaveLength(2);
  });

  it('shows the advice of a failed probe with its line breaks, and probes it again after removal and a new paste', async () => {
    const advice = '视频不存在或已被删除\n建议：检查链接是否完整';
    const { probed, answer } = setup();
    type(A);
    await wait(600);
    await answer(0, advice);

    const card = screen.getByRole('group', { name: A });
    const text = within(card).getByText((_, el) => el?.tagName === 'P' && el.textContent === advice);
    expect(text).toHaveClass('whitespace-pre-wrap');

    fireEvent.click(within(card).getByRole('button', { name: '移除' }));
    expect(area().value).toBe('');
    expect(screen.queryByRole('group', { name: A })).not.toBeInTheDocument();

    type(A);
    await wait(600);
    expect(probed()).toEqual([A, A]);
  });

  it('removing one card rewrites the text and keeps the others results', async () => {
    const { probed, parse } = setup();
    await parse(`${A}, 备注 ${B}`);
    fireEvent.click(within(screen.getByRole('group', { name: '标题 aaa' })).getByRole('button', { name: '移除' }));
    expect(area().value).toBe(`备注\n${B}`);
    await wait(1000);
    expect(probed()).toEqual([A, B]);
    expect(screen.getByText('标题 bbb')).toBeInTheDocument();
    expect(screen.queryByText('标题 aaa')).not.toBeInTheDocument();
  });

  it('probes nothing while yt-dlp is missing, then probes the typed text once it is installed', async () => {
    const { store, probed } = setup({ status: missing });
    expect(screen.getByText('首次使用，需要下载 yt-dlp 内核')).toBeInTheDocument();
    type(A);
    await wait(2000);
    expect(probed()).toEqual([]);
    expect(screen.queryByText(/解析中/)).not.toBeInTheDocument();

    await act(() => store.getState().refreshStatus());
    expect(screen.queryByText('首次使用，需要下载 yt-dlp 内核')).not.toBeInTheDocument();
    await wait(600);
    expect(probed()).toEqual([A]);
  });
});

describe('MainScreen drop-downs', () => {
  it('start at the settings defaults and return to them on every replacement of the settings', async () => {
    const { store, parse } = setup();
    expect(quality().value).toBe('720');
    expect(container().value).toBe('mkv');
    expect(Array.from(quality().options, (o) => o.textContent)).toEqual(['最佳', '4K', '2K', '1080p', '720p', '480p']);
    expect(Array.from(container().options, (o) => o.textContent)).toEqual(['MP4', 'MKV', 'WEBM']);

    await parse(A);
    fireEvent.change(quality(), { target: { value: '480' } });
    fireEvent.change(container(), { target: { value: 'webm' } });
    expect(quality().value).toBe('480');

    // Same defaults, but a new record: the user's choice still gives way.
    await act(() => store.getState().saveSettings({ ...settings }));
    expect(quality().value).toBe('720');
    expect(container().value).toBe('mkv');

    await act(() => store.getState().saveSettings({ ...settings, default_quality: 'best', default_container: 'mp4' }));
    expect(quality().value).toBe('best');
    expect(container().value).toBe('mp4');
    expect(screen.getByText('标题 aaa')).toBeInTheDocument();
  });
});

describe('MainScreen audio mode', () => {
  it('swaps quality and container for the audio format, and back, keeping every choice', async () => {
    const { store } = setup();
    fireEvent.change(quality(), { target: { value: '480' } });
    fireEvent.click(tab('音频'));
    expect(tab('音频')).toHaveAttribute('aria-pressed', 'true');
    expect(tab('视频')).toHaveAttribute('aria-pressed', 'false');
    expect(screen.queryByRole('combobox', { name: '画质' })).not.toBeInTheDocument();
    expect(screen.queryByRole('combobox', { name: '格式' })).not.toBeInTheDocument();
    expect(audioFormat().value).toBe('opus');
    expect(Array.from(audioFormat().options, (o) => o.textContent)).toEqual(['MP3', 'M4A', 'OPUS', 'FLAC', 'WAV']);

    fireEvent.change(audioFormat(), { target: { value: 'flac' } });
    fireEvent.click(tab('视频'));
    expect(screen.queryByRole('combobox', { name: '音频格式' })).not.toBeInTheDocument();
    expect(quality().value).toBe('480');
    fireEvent.click(tab('音频'));
    expect(audioFormat().value).toBe('flac');

    // Like the other two, the format returns to the default of every new settings record.
    await act(() => store.getState().saveSettings({ ...settings, default_audio_format: 'm4a' }));
    expect(audioFormat().value).toBe('m4a');
  });

  it('shows a default that is none of the offered formats as it is', () => {
    const { store } = setup();
    act(() => store.setState({ settings: { ...settings, default_audio_format: 'aac' } }));
    fireEvent.click(tab('音频'));
    expect(audioFormat().value).toBe('aac');
  });

  it.each([
    ['audio', '音频', { kind: 'audio', format: 'flac', quality: '0' }],
    ['short video', '短视频', { kind: 'video', quality: '720', container: 'mkv' }],
  ])('starts the batch in %s mode', async (_name, tabName, mode) => {
    const { api, parse } = setup();
    await parse(`${A}\n${B}`);
    fireEvent.click(tab(tabName));
    if (tabName === '音频') fireEvent.change(audioFormat(), { target: { value: 'flac' } });
    await act(async () => {
      fireEvent.click(startButton());
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(api.startDownloads).toHaveBeenCalledTimes(1);
    const requests = vi.mocked(api.startDownloads).mock.calls[0]![0];
    expect(requests.map((r) => [r.url, r.mode])).toEqual([
      [A, mode],
      [B, mode],
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 2 个下载任务');
  });
});

describe('MainScreen start button', () => {
  it.each([
    [[A], '下载'],
    [[A, B, C], '下载 3 个'],
  ])('reads by the number of parsed entries (%j)', async (urls, label) => {
    const { parse } = setup();
    await parse(urls.join('\n'));
    expect(startButton()).toHaveAccessibleName(label);
  });

  it('refuses while nothing is parsed yet', async () => {
    const { api } = setup();
    type(A);
    await wait(600);
    fireEvent.click(startButton());
    expect(toast.error).toHaveBeenCalledWith('还没有可下载的视频', { description: '请先粘贴有效链接并等待解析' });
    expect(api.startDownloads).not.toHaveBeenCalled();
  });

  it('appears with the cards and goes with them when yt-dlp turns out missing', async () => {
    const { store, parse } = setup();
    expect(screen.queryByRole('button', { name: /^下载/ })).not.toBeInTheDocument();
    await parse(A);
    expect(startButton()).toBeEnabled();
    // A status check that finds the tool gone takes the cards away too.
    act(() => store.setState({ status: missing }));
    expect(screen.queryByRole('button', { name: /^下载/ })).not.toBeInTheDocument();
  });

  it('starts every parsed entry, then empties the text and refreshes the tasks', async () => {
    const { api, parse } = setup();
    await parse(`${A}\n${B}`);
    fireEvent.change(quality(), { target: { value: '1440' } });
    await act(async () => {
      fireEvent.click(startButton());
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(api.startDownloads).toHaveBeenCalledTimes(1);
    const requests = vi.mocked(api.startDownloads).mock.calls[0]![0];
    expect(requests.map((r) => [r.url, r.title, r.mode])).toEqual([
      [A, '标题 aaa', { kind: 'video', quality: '1440', container: 'mkv' }],
      [B, '标题 bbb', { kind: 'video', quality: '1440', container: 'mkv' }],
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 2 个下载任务');
    expect(area().value).toBe('');
    expect(screen.queryByText('标题 aaa')).not.toBeInTheDocument();
    expect(api.listTasks).toHaveBeenCalledTimes(1);
  });

  it('keeps the text and cards when the batch fails, and only the refused cards when some start', async () => {
    let release!: (answer: Array<string | { error: string }>) => void;
    let fail!: (reason: unknown) => void;
    const startDownloads = vi
      .fn()
      .mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)))
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const { api, parse } = setup({ api: { startDownloads } });
    await parse(`${A}\n${B}\n${C}`);

    await act(async () => {
      fireEvent.click(startButton());
      await vi.advanceTimersByTimeAsync(0);
    });
    // While the batch runs, nothing can be typed.
    expect(area()).toBeDisabled();
    await act(async () => {
      fail('后端已断开');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(toast.error).toHaveBeenCalledWith('开始下载失败', { description: '后端已断开' });
    expect(area()).toBeEnabled();
    expect(area().value).toBe(`${A}\n${B}\n${C}`);
    expect(screen.getByText('已解析 · 3 个')).toBeInTheDocument();
    expect(api.listTasks).not.toHaveBeenCalled();

    await act(async () => {
      fireEvent.click(startButton());
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => {
      release(['t1', { error: '下载目录不可写：/home/me/Downloads/Tessaro' }, 't3']);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(startDownloads).toHaveBeenCalledTimes(2);
    expect(toast.error).toHaveBeenLastCalledWith('开始下载失败', {
      description: '下载目录不可写：/home/me/Downloads/Tessaro',
    });
    expect(toast.success).toHaveBeenCalledWith('已加入 2 个下载任务');
    // What started leaves the text and the cards; the refused card stays for another try.
    expect(area().value).toBe(B);
    expect(screen.getByText('已解析 · 1 个')).toBeInTheDocument();
    expect(screen.getByText('标题 bbb')).toBeInTheDocument();
    expect(api.listTasks).toHaveBeenCalledTimes(1);
  });
});

describe('MainScreen blocks', () => {
  it.each([
    ['an unknown status shows no notice, no status line and no warning', null, ['粘贴链接，开始下载'], ['首次使用，需要下载 yt-dlp 内核', '· ffmpeg 已就绪', /未检测到 ffmpeg/]],
    ['a missing yt-dlp shows only the install notice', missing, ['首次使用，需要下载 yt-dlp 内核'], ['粘贴链接，开始下载', '· ffmpeg 已就绪', /未检测到 ffmpeg/]],
    ['both tools present show the welcome and the status line', installed, ['粘贴链接，开始下载', '· ffmpeg 已就绪'], ['首次使用，需要下载 yt-dlp 内核', /未检测到 ffmpeg/]],
    ['a missing ffmpeg shows the warning instead of the status line', { ...installed, ffmpeg_installed: false }, ['粘贴链接，开始下载', /未检测到 ffmpeg/], ['· ffmpeg 已就绪']],
  ] as const)('%s', (_name, status, shown, hidden) => {
    setup({ status });
    for (const text of shown) expect(screen.getByText(text)).toBeInTheDocument();
    for (const text of hidden) expect(screen.queryByText(text)).not.toBeInTheDocument();
  });

  it('hides the welcome heading once there are cards or tasks, and the status line while there are cards', async () => {
    const { store } = setup();
    type(A);
    await wait(600);
    expect(screen.queryByText('粘贴链接，开始下载')).not.toBeInTheDocument();
    expect(screen.queryByText('· ffmpeg 已就绪')).not.toBeInTheDocument();
    type('');
    expect(screen.getByText('粘贴链接，开始下载')).toBeInTheDocument();
    act(() => store.setState({ tasks: [taskRecord()] }));
    expect(screen.queryByText('粘贴链接，开始下载')).not.toBeInTheDocument();
  });

  it('switches the placeholder with the mode', () => {
    setup();
    expect(area()).toHaveAttribute('placeholder', '粘贴链接（一行一个），自动解析视频信息');
    fireEvent.click(screen.getByRole('button', { name: '短视频' }));
    expect(area()).toHaveAttribute('placeholder', '粘贴抖音 / 小红书 / TikTok 链接，自动去水印');
    expect(screen.getByRole('button', { name: '短视频' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('MainScreen parsed card', () => {
  it('falls back to the placeholder icon when the thumbnail cannot load', async () => {
    const { probes } = setup();
    type(A);
    await wait(600);
    await act(async () => {
      probes[0]!.resolve({ ...infoFor(A), thumbnail: 'http://i.example.com/t.jpg' });
      await vi.advanceTimersByTimeAsync(0);
    });
    const card = screen.getByRole('group', { name: '标题 aaa' });
    const img = card.querySelector('img')!;
    expect(img).toHaveAttribute('referrerpolicy', 'no-referrer');
    fireEvent.error(img);
    expect(card.querySelector('img')).toBeNull();
    expect(within(card).getByText('1:05')).toBeInTheDocument();
    expect(within(card).getByText('1.2 万')).toBeInTheDocument();
  });
});

describe('MainScreen clipboard suggestion', () => {
  function stubClipboard(text: string | (() => Promise<string>)) {
    const readText = vi.fn(typeof text === 'string' ? async () => text : text);
    Object.defineProperty(navigator, 'clipboard', { value: { readText }, configurable: true });
    return readText;
  }

  it('offers a copied address and pastes it after what is typed', async () => {
    stubClipboard(`  ${B}\n`);
    setup();
    type('备注');
    await wait(0);
    expect(screen.getByText('检测到链接：')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '粘贴' }));
    expect(area().value).toBe(`备注\n${B}`);
    await wait(0);
    expect(screen.queryByText('检测到链接：')).not.toBeInTheDocument();
  });

  it('does not offer an address already typed', async () => {
    stubClipboard(A);
    setup();
    type(`看 ${A}`);
    await wait(0);
    expect(screen.queryByText('检测到链接：')).not.toBeInTheDocument();
  });

  it('checks again when the window regains focus, and stays silent when reading fails', async () => {
    let clip: () => Promise<string> = () => Promise.reject(new Error('NotAllowedError'));
    const readText = stubClipboard(() => clip());
    setup();
    await wait(0);
    expect(screen.queryByText('检测到链接：')).not.toBeInTheDocument();
    clip = async () => C;
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(readText.mock.calls.length).toBeGreaterThanOrEqual(2);
    expect(screen.getByText('检测到链接：')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '忽略' }));
    expect(screen.queryByText('检测到链接：')).not.toBeInTheDocument();
  });
});
