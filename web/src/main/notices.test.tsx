import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler, Unlisten } from '../lib/bridge';
import { LINUX, MAC } from '../lib/platform';
import { ServicesProvider, useAppStore } from '../lib/services';
import { createAppStore, type AppStore } from '../lib/store';
import type { AppSettings, InstallProgress, ProxyCandidate, YtDlpStatus } from '../lib/types';
import { fakeApi, type FakeApi } from '../test/fakeApi';
import { missingStatus, proxyCandidate, settingsRecord, statusRecord } from '../test/records';
import { FfmpegWarning } from './FfmpegWarning';
import { InstallNotice } from './InstallNotice';
import { ProxySuggestion } from './ProxySuggestion';
import { ToolStatusLine } from './ToolStatusLine';
import { useInstaller } from './useInstaller';
import { useProxySuggestion } from './useProxySuggestion';

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));

// No proxy is set, so the proxy suggestion goes looking for one.
const settings = settingsRecord({ proxy: null });
// A machine with neither tool.
const missing = missingStatus({ ffmpeg_installed: false, ffmpeg_path: null });
// The status line shows this version.
const present = statusRecord({ version: '2025.01.15' });

const clash = proxyCandidate({ kind: 'http', url: 'http://127.0.0.1:7890', label: 'Clash / ClashX / Mihomo' });
const surge = proxyCandidate({ kind: 'socks5', url: 'socks5://127.0.0.1:6153', label: 'Surge (SOCKS5)' });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every already-settled promise run its continuations and React commit.
const flush = () => act(async () => {});

// The command object plus a handle on the install subscription: the
// commands are reachable both as `fake.api.x` and as `fake.x`.
type Fake = FakeApi & {
  api: FakeApi;
  unlisten: ReturnType<typeof vi.fn<Unlisten>>;
  emitInstall: (percent: number) => void;
};

function fakeNoticesApi(): Fake {
  const handlers: EventHandler<InstallProgress>[] = [];
  const unlisten = vi.fn<Unlisten>();
  const api = fakeApi({
    checkYtDlp: async () => present,
    onInstallProgress: async (handler) => {
      handlers.push(handler);
      return unlisten;
    },
  });
  const emitInstall = (percent: number) =>
    act(() => {
      for (const handler of handlers) handler({ downloaded: percent, percent, total: 100, tool: 'yt-dlp' });
    });
  return { ...api, api, unlisten, emitInstall };
}

// What the main column does with the two hooks, reduced to the notices.
function Harness() {
  const { installing, percent, install } = useInstaller();
  const { suggestion, enable, dismiss } = useProxySuggestion();
  const status = useAppStore((s) => s.status);
  return (
    <>
      {status && !status.installed && (
        <InstallNotice installing={installing} percent={percent} onInstall={install} />
      )}
      {status?.installed && status.ffmpeg_installed && <ToolStatusLine version={status.version} />}
      {suggestion && <ProxySuggestion candidate={suggestion} onEnable={enable} onDismiss={dismiss} />}
    </>
  );
}

async function setup(
  state: { status?: YtDlpStatus | null; settings?: AppSettings | null },
  configure: (fake: Fake) => void = () => undefined,
): Promise<{ fake: Fake; store: AppStore; unmount: () => void }> {
  const fake = fakeNoticesApi();
  configure(fake);
  const store = createAppStore(fake.api);
  store.setState({ status: state.status ?? null, settings: state.settings ?? null });
  const { unmount } = render(
    <ServicesProvider api={fake.api} store={store}>
      <Harness />
    </ServicesProvider>,
  );
  await flush();
  return { fake, store, unmount };
}

const installButton = () => screen.getByRole('button', { name: /一键安装|下载中…/ });

beforeEach(() => {
  toast.success.mockClear();
  toast.error.mockClear();
  toast.info.mockClear();
});

describe('install notice', () => {
  it('reads 0 % from the press on, before any event, then follows every event', async () => {
    const run = deferred<string>();
    const { fake } = await setup({ status: missing, settings }, (f) =>
      f.installYtDlp.mockReturnValue(run.promise),
    );

    // An event that arrives with no run in progress is still taken, but the
    // press must not show what it left behind.
    fake.emitInstall(63);
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();

    fireEvent.click(installButton());
    expect(installButton()).toBeDisabled();
    expect(installButton()).toHaveTextContent('下载中…');
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');
    expect(screen.getByText('0%')).toBeInTheDocument();

    fake.emitInstall(12.4);
    expect(screen.getByText('12%')).toBeInTheDocument();
    fake.emitInstall(33.333332);
    expect(screen.getByText('33%')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '33');
    fake.emitInstall(99.6);
    expect(screen.getByText('100%')).toBeInTheDocument();

    await act(async () => run.resolve('/home/me/.tessaro/bin/yt-dlp_macos'));
    expect(fake.installYtDlp).toHaveBeenCalledTimes(1);
  });

  it('toasts, refreshes the status and gives way to the status line after a successful install', async () => {
    const { fake, store } = await setup({ status: missing, settings });
    expect(screen.getByText('首次使用，需要下载 yt-dlp 内核')).toBeInTheDocument();

    fireEvent.click(installButton());
    await flush();

    expect(toast.success).toHaveBeenCalledWith('yt-dlp 已就绪');
    expect(toast.error).not.toHaveBeenCalled();
    expect(fake.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(store.getState().status).toEqual(present);
    expect(screen.queryByText('首次使用，需要下载 yt-dlp 内核')).not.toBeInTheDocument();
    expect(screen.getByText('yt-dlp 2025.01.15')).toBeInTheDocument();
    expect(screen.getByText('· ffmpeg 已就绪')).toBeInTheDocument();
  });

  it.each([
    ['the backend message as it is', '下载 yt-dlp 失败（HTTP 404 Not Found）。请检查网络或代理。', '下载 yt-dlp 失败（HTTP 404 Not Found）。请检查网络或代理。'],
    ['the message of an Error', new Error('无法连接到后台服务'), '无法连接到后台服务'],
    ['any other value as text', 42, '42'],
  ])('shows %s when the install fails and lets the user try again', async (_, thrown, description) => {
    const { fake } = await setup({ status: missing, settings }, (f) =>
      f.installYtDlp.mockRejectedValue(thrown),
    );

    fireEvent.click(installButton());
    await flush();

    expect(toast.error).toHaveBeenCalledWith('安装失败', { description });
    expect(toast.success).not.toHaveBeenCalled();
    expect(fake.checkYtDlp).not.toHaveBeenCalled();
    expect(screen.getByText('首次使用，需要下载 yt-dlp 内核')).toBeInTheDocument();
    expect(installButton()).toBeEnabled();
    expect(installButton()).toHaveTextContent('一键安装');
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
  });

  it.each([
    ['before the screen goes away', false],
    ['only after the screen went away', true],
  ])('releases the progress subscription confirmed %s', async (_, late) => {
    const subscription = deferred<Unlisten>();
    const { fake, unmount } = await setup({ status: missing, settings }, (f) => {
      if (late) f.onInstallProgress.mockReturnValue(subscription.promise);
    });
    expect(fake.onInstallProgress).toHaveBeenCalledTimes(1);

    unmount();
    if (late) {
      expect(fake.unlisten).not.toHaveBeenCalled();
      await act(async () => subscription.resolve(fake.unlisten));
    }
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('proxy suggestion', () => {
  it.each([
    ['settings are not loaded', null],
    ['a proxy is set', { ...settings, proxy: 'http://10.0.0.1:3128' }],
  ])('never looks for a proxy while %s', async (_, loaded) => {
    const { fake } = await setup({ status: present, settings: loaded });
    expect(fake.detectProxy).not.toHaveBeenCalled();
  });

  it('offers the first candidate found, even while yt-dlp is still missing', async () => {
    const { fake } = await setup({ status: missing, settings: { ...settings, proxy: '' } }, (f) =>
      f.detectProxy.mockResolvedValue([clash, surge]),
    );
    expect(fake.detectProxy).toHaveBeenCalledTimes(1);
    expect(screen.getByText('检测到代理：Clash / ClashX / Mihomo')).toBeInTheDocument();
    expect(screen.getByText('http://127.0.0.1:7890')).toBeInTheDocument();
    expect(screen.queryByText(/Surge/)).not.toBeInTheDocument();
  });

  it('ignores a failed detection', async () => {
    const { fake } = await setup({ status: present, settings }, (f) =>
      f.detectProxy.mockRejectedValue('boom'),
    );
    expect(fake.detectProxy).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it.each([[''], [null]])(
    'looks again when settings are saved with the proxy %j',
    async (proxy) => {
      const { fake, store } = await setup({ status: present, settings: { ...settings, proxy: 'http://10.0.0.1:3128' } });
      expect(fake.detectProxy).not.toHaveBeenCalled();

      fake.detectProxy.mockResolvedValue([surge]);
      await act(() => store.getState().saveSettings({ ...settings, proxy }));

      expect(fake.detectProxy).toHaveBeenCalledTimes(1);
      expect(screen.getByText('检测到代理：Surge (SOCKS5)')).toBeInTheDocument();
    },
  );

  it('drops a result that arrives after the settings were replaced', async () => {
    const first = deferred<ProxyCandidate[]>();
    const second = deferred<ProxyCandidate[]>();
    const { fake, store } = await setup({ status: present, settings }, (f) =>
      f.detectProxy.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise),
    );

    act(() => store.setState({ settings: { ...settings, speed_limit: '2M' } }));
    expect(fake.detectProxy).toHaveBeenCalledTimes(2);

    await act(async () => first.resolve([clash]));
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();

    await act(async () => second.resolve([surge]));
    expect(screen.getByText('检测到代理：Surge (SOCKS5)')).toBeInTheDocument();
  });

  it('saves the candidate as the proxy, toasts and stops offering it', async () => {
    const custom = { ...settings, speed_limit: '2M', cookies_from_browser: 'firefox' };
    const { fake, store } = await setup({ status: present, settings: custom }, (f) =>
      f.detectProxy.mockResolvedValue([clash]),
    );

    fireEvent.click(screen.getByRole('button', { name: '启用' }));
    await flush();

    expect(fake.saveSettings).toHaveBeenCalledWith({ ...custom, proxy: 'http://127.0.0.1:7890' });
    expect(store.getState().settings?.proxy).toBe('http://127.0.0.1:7890');
    expect(toast.success).toHaveBeenCalledWith('代理已启用', { description: 'http://127.0.0.1:7890' });
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();
    // With a proxy now set, the replaced settings start no new detection.
    expect(fake.detectProxy).toHaveBeenCalledTimes(1);
  });

  it('keeps the suggestion when saving fails', async () => {
    const { store } = await setup({ status: present, settings }, (f) => {
      f.detectProxy.mockResolvedValue([clash]);
      f.saveSettings.mockRejectedValue('保存设置失败: 磁盘已满');
    });

    fireEvent.click(screen.getByRole('button', { name: '启用' }));
    await flush();

    expect(toast.error).toHaveBeenCalledWith('启用代理失败', { description: '保存设置失败: 磁盘已满' });
    expect(toast.success).not.toHaveBeenCalled();
    expect(store.getState().settings).toBe(settings);
    expect(screen.getByText('检测到代理：Clash / ClashX / Mihomo')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '启用' })).toBeEnabled();
  });

  it('stays away for the rest of the page once dismissed', async () => {
    const { fake, store } = await setup({ status: present, settings }, (f) =>
      f.detectProxy.mockResolvedValue([clash]),
    );

    const cross = screen.getByRole('button', { name: '忽略' });
    expect(cross).toHaveAttribute('title', '忽略');
    fireEvent.click(cross);
    await flush();
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();

    await act(() => store.getState().saveSettings({ ...settings, proxy: '' }));
    expect(fake.detectProxy).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();
  });

  it('drops a detection still under way when dismissed', async () => {
    const pending = deferred<ProxyCandidate[]>();
    const { fake, store } = await setup({ status: present, settings }, (f) =>
      f.detectProxy.mockResolvedValueOnce([clash]).mockReturnValueOnce(pending.promise),
    );
    act(() => store.setState({ settings: { ...settings } }));
    expect(fake.detectProxy).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole('button', { name: '忽略' }));
    await act(async () => pending.resolve([surge]));
    expect(screen.queryByText(/检测到代理/)).not.toBeInTheDocument();
  });
});

describe('ffmpeg warning', () => {
  it.each([
    ['Linux', LINUX, 'sudo apt install ffmpeg'],
    ['macOS', MAC, 'brew install ffmpeg'],
  ])('names the %s install command', (_, words, command) => {
    render(<FfmpegWarning words={words} />);
    expect(screen.getByText(command)).toBeInTheDocument();
    expect(screen.getByText(/未检测到 ffmpeg，合并视频与音频需要它。运行：/)).toHaveTextContent(
      `未检测到 ffmpeg，合并视频与音频需要它。运行：${command}`,
    );
  });
});
