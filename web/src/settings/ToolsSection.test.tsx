import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { AppSettings, YtDlpStatus } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord } from '../test/records';
import { SettingsPanel } from './SettingsPanel';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const debian = statusRecord({
  version: '2023.03.04',
  path: '/usr/bin/yt-dlp',
  js_runtime: null,
  latest_version: null,
  outdated: true,
  managed: false,
});
const deno = { name: 'deno', version: '2.1.4', path: '/home/me/.tessaro/bin/deno' };

function setup(status: YtDlpStatus | null, overrides: Partial<Api> = {}, settings: AppSettings = settingsRecord()) {
  const api = fakeApi(overrides);
  const store = createAppStore(api);
  store.setState({ status, settings });
  render(
    <ServicesProvider api={api} store={store}>
      <SettingsPanel />
    </ServicesProvider>,
  );
  return { api, store };
}

const tool = (name: string) => screen.getByRole('group', { name });
const checkButton = () => screen.getByRole('button', { name: '检查更新' });
const autoSwitch = () => screen.getByRole('switch', { name: '自动更新 yt-dlp' });

beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.info).mockClear();
  vi.mocked(toast.error).mockClear();
});

describe('the tools section', () => {
  it('names each tool with its version and path, or says the runtime is missing', () => {
    setup(debian);
    expect(screen.getByRole('heading', { name: '工具' })).toBeInTheDocument();
    expect(within(tool('yt-dlp')).getByText('2023.03.04')).toBeInTheDocument();
    expect(within(tool('yt-dlp')).getByText('/usr/bin/yt-dlp')).toBeInTheDocument();
    expect(within(tool('JavaScript 运行时')).getByText('未找到')).toBeInTheDocument();
  });

  it('shows the status the check answers and toasts what it found', async () => {
    const answer = statusRecord({
      version: '2026.12.01',
      path: '/home/me/.tessaro/bin/yt-dlp_linux',
      js_runtime: deno,
      latest_version: '2026.12.01',
      outdated: false,
    });
    let finish!: () => void;
    const { api, store } = setup(debian, {
      checkUpdates: vi.fn(() => new Promise<YtDlpStatus>((resolve) => (finish = () => resolve(answer)))),
    });
    fireEvent.click(checkButton());
    expect(checkButton()).toBeDisabled();
    expect(api.checkUpdates).toHaveBeenCalledTimes(1);

    await act(async () => finish());
    await waitFor(() => expect(checkButton()).toBeEnabled());
    expect(toast.success).toHaveBeenCalledExactlyOnceWith('yt-dlp 已是最新版本', { description: '当前 2026.12.01' });
    expect(store.getState().status).toBe(answer);
    expect(within(tool('yt-dlp')).getByText('/home/me/.tessaro/bin/yt-dlp_linux')).toBeInTheDocument();
    expect(within(tool('JavaScript 运行时')).getByText('deno 2.1.4')).toBeInTheDocument();
    expect(within(tool('JavaScript 运行时')).getByText(deno.path)).toBeInTheDocument();
  });

  it('names the newer release the check found', async () => {
    setup(debian, {
      checkUpdates: async () => ({ ...debian, latest_version: '2026.12.01' }),
    });
    fireEvent.click(checkButton());
    await waitFor(() =>
      expect(toast.info).toHaveBeenCalledExactlyOnceWith('yt-dlp 有新版本 2026.12.01', { description: '当前 2023.03.04' }),
    );
    expect(within(tool('yt-dlp')).getByText('有新版本 2026.12.01')).toBeInTheDocument();
  });

  it('reports a failed check and keeps the status shown', async () => {
    const { store } = setup(debian, { checkUpdates: vi.fn().mockRejectedValue('无法连接到后台服务') });
    fireEvent.click(checkButton());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('检查更新失败', { description: '无法连接到后台服务' }));
    expect(store.getState().status).toBe(debian);
    expect(checkButton()).toBeEnabled();
  });

  it.each<[string, boolean | undefined, boolean]>([
    ['absent', undefined, true],
    ['on', true, true],
    ['off', false, false],
  ])('shows the automatic-update switch %s as %s and saves a change with the rest', async (_, stored, on) => {
    const loaded = settingsRecord(stored === undefined ? {} : { auto_update_tools: stored });
    const { api } = setup(debian, {}, loaded);
    expect(autoSwitch()).toHaveAttribute('aria-checked', String(on));
    fireEvent.click(autoSwitch());
    expect(autoSwitch()).toHaveAttribute('aria-checked', String(!on));
    expect(api.saveSettings).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: /^保存/ }));
    await waitFor(() => expect(api.saveSettings).toHaveBeenCalledTimes(1));
    expect(api.saveSettings).toHaveBeenCalledWith({ ...loaded, auto_update_tools: !on });
  });
});
