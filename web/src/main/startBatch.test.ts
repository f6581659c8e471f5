import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import { startBatch, type StartBatchInput } from './startBatch';
import type { ParseEntry } from './parseEntry';
import type { VideoInfo } from '../lib/types';
import { settingsRecord, statusRecord, videoInfo } from '../test/records';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

// The settings' own defaults differ from the mode the input passes, so the
// requests show which of the two they follow.
const settings = settingsRecord({ default_quality: '1080', default_container: 'mp4' });
const installed = statusRecord();

const info = (title: string): VideoInfo => videoInfo({ id: title, title });
const ok = (url: string): ParseEntry => ({ url, state: 'ok', info: info(url) });

function input(overrides: Partial<StartBatchInput> = {}): StartBatchInput {
  return {
    settings,
    status: installed,
    entries: [ok('https://a.example/1'), { url: 'https://b.example/2', state: 'error', error: 'x' }, ok('https://c.example/3')],
    mode: { kind: 'video', quality: '720', container: 'mkv' },
    startDownload: vi.fn(async () => 'id'),
    refreshTasks: vi.fn(async () => undefined),
    setStarting: vi.fn(),
    onAllStarted: vi.fn(),
    ...overrides,
  };
}

beforeEach(() => vi.mocked(toast.error).mockClear());

describe('startBatch', () => {
  it('does nothing at all while the settings are not loaded', async () => {
    const args = input({ settings: null });
    expect(await startBatch(args)).toBe('skipped');
    expect(toast.error).not.toHaveBeenCalled();
    expect(args.startDownload).not.toHaveBeenCalled();
  });

  it.each([
    ['no status is known', null],
    ['yt-dlp is missing', statusRecord({ installed: false })],
  ])('refuses with the install hint when %s', async (_name, status) => {
    const args = input({ status });
    expect(await startBatch(args)).toBe('not-ready');
    expect(toast.error).toHaveBeenCalledWith('yt-dlp 未就绪', { description: '请先点击「一键安装」' });
    expect(args.startDownload).not.toHaveBeenCalled();
    expect(args.setStarting).not.toHaveBeenCalled();
  });

  it('refuses when no entry is parsed yet', async () => {
    const args = input({
      entries: [
        { url: 'https://a.example/1', state: 'loading' },
        { url: 'https://b.example/2', state: 'error', error: 'x' },
      ],
    });
    expect(await startBatch(args)).toBe('nothing');
    expect(toast.error).toHaveBeenCalledWith('还没有可下载的视频', {
      description: '请先粘贴有效链接并等待解析',
    });
    expect(args.startDownload).not.toHaveBeenCalled();
  });

  it('starts every parsed entry in order, then reports, clears and refreshes', async () => {
    const args = input();
    expect(await startBatch(args)).toBe('started');
    const requests = vi.mocked(args.startDownload).mock.calls.map(([r]) => r);
    expect(requests.map((r) => r.url)).toEqual(['https://a.example/1', 'https://c.example/3']);
    expect(requests.map((r) => r.mode)).toEqual([
      { kind: 'video', quality: '720', container: 'mkv' },
      { kind: 'video', quality: '720', container: 'mkv' },
    ]);
    expect(toast.success).toHaveBeenCalledWith('已加入 2 个下载任务');
    expect(args.onAllStarted).toHaveBeenCalledTimes(1);
    expect(args.refreshTasks).toHaveBeenCalledTimes(1);
    expect(vi.mocked(args.setStarting).mock.calls).toEqual([[true], [false]]);
  });

  it('stops at the first failure, keeps the entries and still shows the started tasks', async () => {
    const startDownload = vi
      .fn()
      .mockResolvedValueOnce('id-1')
      .mockRejectedValueOnce('下载目录不可写：/tmp/out');
    const args = input({
      startDownload,
      entries: [ok('https://a.example/1'), ok('https://b.example/2'), ok('https://c.example/3')],
    });
    expect(await startBatch(args)).toBe('failed');
    expect(startDownload).toHaveBeenCalledTimes(2);
    expect(toast.error).toHaveBeenCalledWith('开始下载失败', { description: '下载目录不可写：/tmp/out' });
    expect(args.onAllStarted).not.toHaveBeenCalled();
    expect(args.refreshTasks).toHaveBeenCalledTimes(1);
    expect(vi.mocked(args.setStarting).mock.calls).toEqual([[true], [false]]);
  });

  it('refreshes nothing when the very first start fails', async () => {
    const args = input({ startDownload: vi.fn().mockRejectedValue(new Error('坏了')) });
    expect(await startBatch(args)).toBe('failed');
    expect(toast.error).toHaveBeenCalledWith('开始下载失败', { description: '坏了' });
    expect(args.refreshTasks).not.toHaveBeenCalled();
  });
});
