import { describe, expect, it, vi } from 'vitest';
import { api } from './api';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => undefined),
}));
vi.mock('./bridge', () => bridge);

// The backend matches commands and argument keys by name, so a typo here
// would only show up as a refused call at run time.
describe('api', () => {
  const request = { url: 'https://example.com/v' };
  const settings = { theme: 'dark' };

  it.each([
    ['checkYtDlp', [], 'check_ytdlp', undefined],
    ['probeUrl', ['https://example.com/v'], 'probe_url', { url: 'https://example.com/v' }],
    ['startDownload', [request], 'start_download', { request }],
    ['startDownloads', [[request, request]], 'start_downloads', { requests: [request, request] }],
    ['cancelDownload', ['t1'], 'cancel_download', { taskId: 't1' }],
    ['retryDownload', ['t1'], 'retry_download', { taskId: 't1' }],
    ['listTasks', [], 'list_tasks', undefined],
    ['getHistory', [], 'get_history', undefined],
    ['clearHistory', [], 'clear_history', undefined],
    ['deleteHistoryItem', ['h1'], 'delete_history_item', { id: 'h1' }],
    ['getSettings', [], 'get_settings', undefined],
    ['saveSettings', [settings], 'save_settings', { settings }],
    ['testCookies', ['chrome'], 'test_cookies', { browser: 'chrome' }],
    ['detectProxy', [], 'detect_proxy', undefined],
    ['pickDirectory', [], 'pick_directory', undefined],
    ['revealInFinder', ['/tmp/a.mp4'], 'reveal_in_finder', { path: '/tmp/a.mp4' }],
    ['openFile', ['/tmp/a.mp4'], 'open_file', { path: '/tmp/a.mp4' }],
    ['openExternal', ['https://example.com'], 'open_external', { url: 'https://example.com' }],
    ['defaultDownloadDir', [], 'default_download_dir', undefined],
    ['installYtDlp', [], 'install_ytdlp', undefined],
    ['installDeno', [], 'install_deno', undefined],
    ['checkUpdates', [], 'check_updates', undefined],
  ] as const)('%s calls %s', async (name, args, command, payload) => {
    bridge.invoke.mockClear();
    await (api[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(bridge.invoke).toHaveBeenCalledWith(command, ...(payload === undefined ? [] : [payload]));
  });

  it.each([
    ['onDownloadProgress', 'download://progress'],
    ['onInstallProgress', 'install://progress'],
    ['onToolsUpdated', 'tools://updated'],
    ['onOpenUrls', 'app://open-urls'],
  ] as const)('%s listens to %s', async (name, event) => {
    const handler = vi.fn();
    await api[name](handler);
    expect(bridge.listen).toHaveBeenCalledWith(event, handler);
  });
});
