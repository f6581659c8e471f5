// @vitest-environment node
// The person's actions as the store runs them, against a fake backend and
// without a page: which calls go out in which order, what is read again
// afterwards, and what the toasts say, both when the call succeeds and when
// it fails.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from './api';
import { createAppStore, type AppStoreState } from './store';
import { fakeApi } from '../test/fakeApi';
import { historyRecord, settingsRecord, statusRecord, taskRecord } from '../test/records';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const settings = settingsRecord({ ytdlp_path: '/opt/yt-dlp', proxy: null });
const REFUSAL = '后台说不行';

// One log of the backend calls and the toasts, in the order they happened,
// with the call named `failing` refused.
function setup(failing: keyof Api | null) {
  const log: string[] = [];
  const api = fakeApi();
  for (const key of Object.keys(api) as (keyof Api)[]) {
    const answer = api[key].getMockImplementation()!;
    api[key].mockImplementation(((...args: never[]) => {
      log.push(key);
      return key === failing ? Promise.reject(REFUSAL) : (answer as (...a: never[]) => unknown)(...args);
    }) as never);
  }
  for (const kind of ['success', 'error', 'info'] as const) {
    vi.mocked(toast[kind]).mockImplementation((title, options) => {
      const description = options?.description;
      log.push(`${kind}: ${String(title)}${description === undefined ? '' : ` / ${String(description)}`}`);
      return 0;
    });
  }
  const store = createAppStore(api);
  store.setState({ settings, status: statusRecord(), tasks: [taskRecord()], history: [historyRecord()] });
  return { api, store, log };
}

type Action = (state: AppStoreState) => Promise<unknown>;

// The action, the call it makes with its arguments, and the log when the call
// succeeds and when the backend refuses it.
const ACTIONS: {
  name: string;
  run: Action;
  call: keyof Api;
  args: unknown[];
  succeeded: string[];
  refused: string[];
}[] = [
  {
    name: 'cancelling a task',
    run: (s) => s.cancelTask('t1'),
    call: 'cancelDownload',
    args: ['t1'],
    succeeded: ['cancelDownload', 'info: 任务已取消'],
    refused: ['cancelDownload', `error: 取消失败 / ${REFUSAL}`],
  },
  {
    name: 'retrying a row',
    run: (s) => s.retryTask('h1'),
    call: 'retryDownload',
    args: ['h1'],
    succeeded: ['retryDownload', 'success: 已重新加入下载', 'listTasks'],
    refused: ['retryDownload', `error: 重新下载失败 / ${REFUSAL}`],
  },
  {
    name: 'deleting a history item',
    run: (s) => s.deleteHistoryItem('h1'),
    call: 'deleteHistoryItem',
    args: ['h1'],
    succeeded: ['deleteHistoryItem', 'getHistory'],
    refused: ['deleteHistoryItem', `error: 删除失败 / ${REFUSAL}`],
  },
  {
    // The one action whose failure is not reported.
    name: 'clearing the history',
    run: (s) => s.clearHistory(),
    call: 'clearHistory',
    args: [],
    succeeded: ['clearHistory', 'getHistory', 'success: 已清空'],
    refused: ['clearHistory'],
  },
  {
    name: "saving the drawer's settings",
    run: (s) => s.submitSettings({ ...settings, max_concurrent: 4 }),
    call: 'saveSettings',
    args: [{ ...settings, max_concurrent: 4 }],
    succeeded: ['saveSettings', 'checkYtDlp', 'success: 设置已保存'],
    refused: ['saveSettings', `error: 保存失败 / ${REFUSAL}`],
  },
  {
    name: 'clearing the yt-dlp path',
    run: (s) => s.clearYtDlpPath(),
    call: 'saveSettings',
    args: [{ ...settings, ytdlp_path: null }],
    succeeded: ['saveSettings', 'success: 已清除 yt-dlp 路径设置', 'checkYtDlp'],
    refused: ['saveSettings', `error: 保存失败 / ${REFUSAL}`],
  },
  {
    name: 'enabling a suggested proxy',
    run: (s) => s.enableProxy('http://127.0.0.1:7890'),
    call: 'saveSettings',
    args: [{ ...settings, proxy: 'http://127.0.0.1:7890' }],
    succeeded: ['saveSettings', 'success: 代理已启用 / http://127.0.0.1:7890'],
    refused: ['saveSettings', `error: 启用代理失败 / ${REFUSAL}`],
  },
  {
    name: 'installing yt-dlp',
    run: (s) => s.installTool('yt-dlp', { success: '装好了', failure: '没装上' }),
    call: 'installYtDlp',
    args: [],
    succeeded: ['installYtDlp', 'success: 装好了', 'checkYtDlp'],
    refused: ['installYtDlp', `error: 没装上 / ${REFUSAL}`],
  },
  {
    name: 'installing deno',
    run: (s) => s.installTool('deno', { success: '装好了', failure: '没装上' }),
    call: 'installDeno',
    args: [],
    succeeded: ['installDeno', 'success: 装好了', 'checkYtDlp'],
    refused: ['installDeno', `error: 没装上 / ${REFUSAL}`],
  },
];

beforeEach(() => {
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
  vi.mocked(toast.info).mockReset();
});

describe('the store runs each action with its toasts and re-reads', () => {
  it.each(ACTIONS)('$name: calls, then reads again what changed', async ({ run, call, args, succeeded }) => {
    const { api, store, log } = setup(null);
    await expect(run(store.getState())).resolves.not.toBe(false);
    expect(log).toEqual(succeeded);
    expect(api[call]).toHaveBeenCalledWith(...args);
  });

  it.each(ACTIONS)('$name: a refusal is told and nothing is read again', async ({ run, call, refused }) => {
    const { store, log } = setup(call);
    const before = store.getState();
    // None of the actions rejects: the screens only start them.
    await expect(run(before)).resolves.not.toBe(true);
    expect(log).toEqual(refused);
    const after = store.getState();
    expect([after.settings, after.tasks, after.history, after.status]).toEqual([
      before.settings,
      before.tasks,
      before.history,
      before.status,
    ]);
  });

  it('adopts what the re-reads bring: the retried row stays and the new task arrives', async () => {
    const { api, store } = setup(null);
    const fresh = taskRecord({ id: 'new-1', status: 'pending' });
    api.listTasks.mockResolvedValue([fresh, taskRecord()]);
    await store.getState().retryTask('t1');
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['new-1', 't1']);
  });

  it('a saved record replaces the held settings before the status is read again', async () => {
    const { api, store } = setup(null);
    const seen: (string | null)[] = [];
    api.checkYtDlp.mockImplementation(async () => {
      seen.push(store.getState().settings?.ytdlp_path ?? null);
      return statusRecord();
    });
    await store.getState().clearYtDlpPath();
    expect(seen).toEqual([null]);
    expect(store.getState().settings).toEqual({ ...settings, ytdlp_path: null });
  });

  it.each([
    ['clearing the yt-dlp path', (s: AppStoreState) => s.clearYtDlpPath()],
    ['enabling a proxy', (s: AppStoreState) => s.enableProxy('http://127.0.0.1:7890')],
  ])('%s before the settings loaded sends nothing', async (_name, run) => {
    const { store, log } = setup(null);
    store.setState({ settings: null });
    await run(store.getState());
    expect(log).toEqual([]);
  });
});
