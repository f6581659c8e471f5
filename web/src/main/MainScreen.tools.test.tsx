import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import type { EventHandler } from '../lib/bridge';
import { ServicesProvider } from '../lib/services';
import { createAppStore, type AppStore } from '../lib/store';
import type { AppSettings, InstallProgress, ToolName, ToolUpdated, YtDlpStatus } from '../lib/types';
import { fakeApi, type FakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, taskRecord } from '../test/records';
import { MainScreen } from './MainScreen';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const RUNTIME_TITLE = 'YouTube 下载需要 JavaScript 运行时 deno';
const RUNTIME_ERROR = 'YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno 后重试。';
const deno = { name: 'deno', version: '2.1.4', path: '/home/me/.tessaro/bin/deno' };
// A set proxy keeps the proxy suggestion away.
const settings = settingsRecord({ proxy: 'http://127.0.0.1:7890' });
const noRuntime = statusRecord({ version: '2026.12.01', js_runtime: null });
const withDeno = statusRecord({ version: '2026.12.01', js_runtime: deno });
const behind = { version: '2025.01.15', latest_version: '2026.12.01', outdated: true };
const BEHIND_TEXT = 'yt-dlp 有新版本 2026.12.01（当前 2025.01.15）';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

interface Setup {
  api: FakeApi;
  store: AppStore;
  install: (tool: ToolName, percent: number) => void;
  updated: (update: ToolUpdated) => void;
}

async function setup(
  status: YtDlpStatus,
  overrides: Partial<Api> = {},
  loaded: AppSettings = settings,
): Promise<Setup> {
  const installHandlers: EventHandler<InstallProgress>[] = [];
  const updateHandlers: EventHandler<ToolUpdated>[] = [];
  const api = fakeApi({
    onInstallProgress: async (handler) => {
      installHandlers.push(handler);
      return () => undefined;
    },
    onToolsUpdated: async (handler) => {
      updateHandlers.push(handler);
      return () => undefined;
    },
    ...overrides,
  });
  const store = createAppStore(api);
  store.setState({ status, settings: loaded });
  render(
    <ServicesProvider api={api} store={store}>
      <MainScreen />
    </ServicesProvider>,
  );
  await flush();
  return {
    api,
    store,
    install: (tool, percent) =>
      act(() => {
        for (const h of installHandlers) h({ downloaded: percent, total: 100, percent, tool });
      }),
    updated: (update) =>
      act(() => {
        for (const h of updateHandlers) h(update);
      }),
  };
}

const notice = (name: string) => screen.getByRole('region', { name });
const queryNotice = (name: string) => screen.queryByRole('region', { name });

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the runtime notice', () => {
  it('installs deno with its own progress, toasts, reads the status again and gives way to the status line', async () => {
    const run = deferred<string>();
    const { api, install } = await setup(noRuntime, {
      installDeno: vi.fn(() => run.promise),
      checkYtDlp: async () => withDeno,
    });
    const box = notice(RUNTIME_TITLE);
    expect(screen.getByText('yt-dlp 2026.12.01')).toBeInTheDocument();
    expect(screen.queryByText('deno 2.1.4')).not.toBeInTheDocument();

    fireEvent.click(within(box).getByRole('button', { name: '安装 deno' }));
    expect(api.installDeno).toHaveBeenCalledTimes(1);
    expect(api.installYtDlp).not.toHaveBeenCalled();
    expect(within(box).getByRole('button', { name: /安装中…/ })).toBeDisabled();
    expect(within(box).getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');

    install('deno', 41.6);
    expect(within(box).getByText('42%')).toBeInTheDocument();
    // Another tool's install is not this one's progress.
    install('yt-dlp', 90);
    expect(within(box).getByText('42%')).toBeInTheDocument();

    await act(async () => run.resolve(deno.path));
    await flush();
    expect(toast.success).toHaveBeenCalledWith('deno 已就绪');
    expect(toast.error).not.toHaveBeenCalled();
    expect(api.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(queryNotice(RUNTIME_TITLE)).not.toBeInTheDocument();
    expect(screen.getByText('deno 2.1.4')).toBeInTheDocument();
  });

  it('reports a failed install and offers it again', async () => {
    const { api } = await setup(noRuntime, {
      installDeno: vi.fn().mockRejectedValue('deno 的校验和不符，已放弃安装。'),
    });
    fireEvent.click(screen.getByRole('button', { name: '安装 deno' }));
    await flush();

    expect(toast.error).toHaveBeenCalledWith('deno 安装失败', { description: 'deno 的校验和不符，已放弃安装。' });
    expect(toast.success).not.toHaveBeenCalled();
    expect(api.checkYtDlp).not.toHaveBeenCalled();
    const box = notice(RUNTIME_TITLE);
    expect(within(box).getByRole('button', { name: '安装 deno' })).toBeEnabled();
    expect(within(box).queryByRole('progressbar')).not.toBeInTheDocument();
  });

  it('stays away for the rest of the page once dismissed', async () => {
    const { store } = await setup(noRuntime);
    fireEvent.click(within(notice(RUNTIME_TITLE)).getByRole('button', { name: '忽略' }));
    expect(queryNotice(RUNTIME_TITLE)).not.toBeInTheDocument();

    // A status read again (a settings save, an install) still finds no runtime.
    act(() => store.setState({ status: { ...noRuntime } }));
    expect(queryNotice(RUNTIME_TITLE)).not.toBeInTheDocument();
  });

  it('offers the same run beside a card and a failed row that the missing runtime explains', async () => {
    const run = deferred<string>();
    const url = 'https://www.youtube.com/watch?v=aaa';
    const { api, store } = await setup(noRuntime, {
      installDeno: vi.fn(() => run.promise),
      probeUrl: vi.fn().mockRejectedValue(RUNTIME_ERROR),
    });
    act(() =>
      store.setState({
        tasks: [
          taskRecord({ id: 'yt', title: '油管视频', status: 'failed', error: RUNTIME_ERROR }),
          taskRecord({ id: 'other', title: '别的视频', status: 'failed', error: '视频不存在或已被删除（HTTP 404）。' }),
        ],
      }),
    );
    fireEvent.change(screen.getByRole('textbox', { name: '链接' }), { target: { value: url } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    await flush();

    const cardBox = screen.getByRole('group', { name: url });
    const row = screen.getByRole('group', { name: '油管视频' });
    expect(within(screen.getByRole('group', { name: '别的视频' })).queryByRole('button', { name: /deno/ })).toBeNull();

    fireEvent.click(within(row).getByRole('button', { name: '安装 deno' }));
    expect(api.installDeno).toHaveBeenCalledTimes(1);
    // Every button shows the one run and none can start a second.
    for (const box of [cardBox, row, notice(RUNTIME_TITLE)])
      expect(within(box).getByRole('button', { name: /安装中…/ })).toBeDisabled();

    await act(async () => run.resolve(deno.path));
    await flush();
    expect(toast.success).toHaveBeenCalledExactlyOnceWith('deno 已就绪');
    expect(within(cardBox).getByRole('button', { name: '安装 deno' })).toBeEnabled();
  });
});

describe('the update notice', () => {
  it('updates a yt-dlp the backend does not manage, with progress and the status read again', async () => {
    const run = deferred<string>();
    const { api, install } = await setup(statusRecord({ ...behind, managed: false }), {
      installYtDlp: vi.fn(() => run.promise),
      checkYtDlp: async () => statusRecord({ version: '2026.12.01', latest_version: '2026.12.01', outdated: false }),
    });
    const box = notice(BEHIND_TEXT);
    fireEvent.click(within(box).getByRole('button', { name: '更新' }));
    expect(api.installYtDlp).toHaveBeenCalledTimes(1);
    expect(within(box).getByRole('button', { name: /更新中…/ })).toBeDisabled();
    expect(within(box).getByText('0%')).toBeInTheDocument();
    install('deno', 80);
    expect(within(box).getByText('0%')).toBeInTheDocument();
    install('yt-dlp', 55);
    expect(within(box).getByText('55%')).toBeInTheDocument();

    await act(async () => run.resolve('/home/me/.tessaro/bin/yt-dlp_linux'));
    await flush();
    expect(toast.success).toHaveBeenCalledWith('yt-dlp 已更新');
    expect(api.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(queryNotice(BEHIND_TEXT)).not.toBeInTheDocument();
  });

  it('reports a failed update and keeps the notice', async () => {
    await setup(statusRecord({ ...behind, managed: true }), {
      installYtDlp: vi.fn().mockRejectedValue('下载 yt-dlp 失败（HTTP 404 Not Found）。'),
    }, { ...settings, auto_update_tools: false });
    fireEvent.click(screen.getByRole('button', { name: '更新' }));
    await flush();
    expect(toast.error).toHaveBeenCalledWith('更新失败', { description: '下载 yt-dlp 失败（HTTP 404 Not Found）。' });
    expect(within(notice(BEHIND_TEXT)).getByRole('button', { name: '更新' })).toBeEnabled();
  });

  it('offers to clear a configured file instead of installing a copy that would never run', async () => {
    const configured = { ...settings, ytdlp_path: '/opt/tools/yt-dlp', speed_limit: '2M' };
    const { api, store } = await setup(statusRecord({ version: '2023.03.04', latest_version: null, outdated: true }), {
      checkYtDlp: async () => statusRecord({ version: '2026.12.01', managed: true, outdated: false }),
    }, configured);
    const box = notice('yt-dlp 2023.03.04 已超过 90 天未更新');
    expect(within(box).getByText('/opt/tools/yt-dlp')).toBeInTheDocument();
    expect(within(box).queryByRole('button', { name: '更新' })).toBeNull();

    fireEvent.click(within(box).getByRole('button', { name: '清除该设置' }));
    await flush();
    expect(api.installYtDlp).not.toHaveBeenCalled();
    expect(api.saveSettings).toHaveBeenCalledExactlyOnceWith({ ...configured, ytdlp_path: null });
    expect(store.getState().settings?.ytdlp_path).toBeNull();
    expect(api.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(queryNotice('yt-dlp 2023.03.04 已超过 90 天未更新')).not.toBeInTheDocument();
  });

  it('keeps the configured file when clearing it fails', async () => {
    const configured = { ...settings, ytdlp_path: '/opt/tools/yt-dlp' };
    const { api, store } = await setup(statusRecord(behind), {
      saveSettings: vi.fn().mockRejectedValue('写入设置失败: 磁盘已满'),
    }, configured);
    fireEvent.click(screen.getByRole('button', { name: '清除该设置' }));
    await flush();
    expect(toast.error).toHaveBeenCalledWith('保存失败', { description: '写入设置失败: 磁盘已满' });
    expect(api.checkYtDlp).not.toHaveBeenCalled();
    expect(store.getState().settings).toBe(configured);
    expect(screen.getByRole('button', { name: '清除该设置' })).toBeEnabled();
  });

  it('leaves a private copy to the backend and announces its background update', async () => {
    const { api, updated } = await setup(statusRecord({ ...behind, managed: true }), {
      checkYtDlp: async () => statusRecord({ version: '2026.12.01', managed: true, outdated: false }),
    });
    expect(queryNotice(BEHIND_TEXT)).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '更新' })).toBeNull();
    expect(screen.getByText('yt-dlp 2025.01.15')).toBeInTheDocument();

    updated({ tool: 'yt-dlp', version: '2026.12.01' });
    await flush();
    expect(toast.success).toHaveBeenCalledExactlyOnceWith('yt-dlp 已更新到 2026.12.01');
    expect(api.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(screen.getByText('yt-dlp 2026.12.01')).toBeInTheDocument();
  });
});
