import { vi, type Mock } from 'vitest';
import type { Api } from '../lib/api';
import { settingsRecord, statusRecord, videoInfo } from './records';

// Every command wrapper as a mock, so a test can both answer a call and
// check what was asked.
export type FakeApi = { [K in keyof Api]: Mock<Api[K]> };

// A mock handed in stays the same object, so a test may keep its own handle
// on it; a plain function is wrapped so that its calls are recorded too.
function mock<F extends (...args: never[]) => unknown>(fn: F): Mock<F> {
  return vi.isMockFunction(fn) ? (fn as unknown as Mock<F>) : vi.fn(fn);
}

// What every command answers unless a test says otherwise: the tools are
// found, the lists are empty, nothing fails and the subscriptions hand back an
// unsubscribe that does nothing. Whatever a screen calls besides what a test
// is about therefore neither crashes nor shows a notice.
const quiet: Api = {
  checkYtDlp: async () => statusRecord(),
  probeUrl: async (url) => videoInfo({ webpage_url: url }),
  startDownload: async () => 'id',
  startDownloads: async (requests) => requests.map((_, i) => `id-${i}`),
  cancelDownload: async () => null,
  retryDownload: async () => 'retried-id',
  listTasks: async () => [],
  getHistory: async () => [],
  clearHistory: async () => null,
  deleteHistoryItem: async () => null,
  getSettings: async () => settingsRecord(),
  saveSettings: async () => null,
  testCookies: async () => 0,
  detectProxy: async () => [],
  pickDirectory: async () => null,
  revealInFinder: async () => null,
  openFile: async () => null,
  openExternal: async () => null,
  defaultDownloadDir: async () => settingsRecord().output_dir,
  installYtDlp: async () => '/Users/me/.tessaro/bin/yt-dlp_macos',
  installDeno: async () => '/Users/me/.tessaro/bin/deno',
  checkUpdates: async () => statusRecord(),
  onDownloadProgress: async () => () => undefined,
  onInstallProgress: async () => () => undefined,
  onToolsUpdated: async () => () => undefined,
  onOpenUrls: async () => () => undefined,
  onEventsReconnected: async () => () => undefined,
};

export function fakeApi(overrides: Partial<Api> = {}): FakeApi {
  const api: Partial<Record<keyof Api, Mock>> = {};
  for (const key of Object.keys(quiet) as (keyof Api)[]) {
    api[key] = mock(overrides[key] ?? quiet[key]);
  }
  return api as FakeApi;
}
