import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeApi as fakeFullApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, taskRecord } from '../test/records';
import type { Api } from './api';
import { createAppStore } from './store';
import type { AppSettings, DownloadTask, HistoryItem, ProgressUpdate, Theme, YtDlpStatus } from './types';

// The expectations below read back the 'system' theme and the task's id,
// progress and sizes.
const settings = settingsRecord({ theme: 'system' });
const status = statusRecord();
const task = (overrides: Partial<DownloadTask> = {}) =>
  taskRecord({ id: 't1', progress: 10, size_total: '100.00MiB', size_downloaded: '10.00MiB', ...overrides });

function update(overrides: Partial<ProgressUpdate> = {}): ProgressUpdate {
  return {
    task_id: 't1',
    percent: 50,
    speed: '2.00MiB/s',
    eta: '00:10',
    size_total: '100.00MiB',
    size_downloaded: '50.00MiB',
    status: 'running',
    message: null,
    ...overrides,
  };
}

const historyItem: HistoryItem = {
  id: 't1',
  url: 'https://example.com/v',
  title: '视频',
  thumbnail: null,
  output_path: '/tmp/v.mp4',
  status: 'completed',
  mode: '视频 1080p MP4',
  created_at: 1_700_000_000,
  finished_at: 1_700_000_100,
};

// What initialize loads when nothing fails.
const fakeApi = (overrides: Partial<Api> = {}) =>
  fakeFullApi({
    checkYtDlp: async () => status,
    getSettings: async () => settings,
    getHistory: async () => [historyItem],
    listTasks: async () => [task()],
    ...overrides,
  });

// jsdom has no matchMedia; this one lets a test flip the system preference.
function systemScheme(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initiallyDark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(dark: boolean) {
      query.matches = dark;
      listeners.forEach((fn) => fn());
    },
    listenerCount: () => listeners.size,
  };
}

const isDark = () => document.documentElement.classList.contains('dark');
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.documentElement.className = '';
});
afterEach(() => {
  vi.useRealTimers();
});

describe('applyProgress', () => {
  const NOW = 1_800_000_000;

  it.each([
    {
      name: 'running: progress, speed and eta follow the event; absent sizes keep the old ones',
      before: {},
      event: { percent: 42, speed: null, eta: null, size_total: null, size_downloaded: null },
      after: { progress: 42, speed: null, eta: null, size_total: '100.00MiB', size_downloaded: '10.00MiB', finished_at: null },
      historyRefreshes: 0,
    },
    {
      name: 'failed without a message keeps the previous error',
      before: { error: '旧的错误' },
      event: { status: 'failed' as const, message: null },
      after: { status: 'failed', error: '旧的错误' },
      historyRefreshes: 1,
    },
    {
      name: 'failed with a message takes it',
      before: { error: null },
      event: { status: 'failed' as const, message: '网络连接失败' },
      after: { error: '网络连接失败' },
      historyRefreshes: 1,
    },
    {
      name: 'a message on a non-failed status does not become the error',
      before: { error: null },
      event: { status: 'postprocessing' as const, message: '正在合并' },
      after: { status: 'postprocessing', error: null },
      historyRefreshes: 0,
    },
    {
      name: 'a terminal event keeps an existing finished_at',
      before: { finished_at: 1_700_000_500 },
      event: { status: 'cancelled' as const },
      after: { finished_at: 1_700_000_500 },
      historyRefreshes: 1,
    },
    {
      name: 'a terminal event without finished_at stamps the current time',
      before: { finished_at: null },
      event: { status: 'completed' as const, percent: 100 },
      after: { finished_at: NOW, progress: 100 },
      historyRefreshes: 1,
    },
  ])('$name', async ({ before, event, after, historyRefreshes }) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW * 1000 + 999);
    const api = fakeApi();
    const store = createAppStore(api);
    const other = task({ id: 't2' });
    store.setState({ tasks: [task(before), other] });

    store.getState().applyProgress(update(event));
    await flush();

    const tasks = store.getState().tasks;
    expect(tasks[0]).toMatchObject(after);
    // The untouched neighbour keeps its identity, so its row does not re-render.
    expect(tasks[1]).toBe(other);
    expect(api.getHistory).toHaveBeenCalledTimes(historyRefreshes);
  });

  it('an event for an unknown task changes nothing and refreshes no history', async () => {
    const api = fakeApi();
    const store = createAppStore(api);
    const tasks = [task()];
    store.setState({ tasks });

    store.getState().applyProgress(update({ task_id: 'unknown', status: 'completed' }));
    await flush();

    expect(store.getState().tasks).toBe(tasks);
    expect(api.getHistory).not.toHaveBeenCalled();
  });

  it('a second terminal event for the same task refreshes history again', async () => {
    const later = { ...historyItem, title: '第二次' };
    const api = fakeApi();
    api.getHistory.mockResolvedValueOnce([historyItem]).mockResolvedValueOnce([later]);
    const store = createAppStore(api);
    store.setState({ tasks: [task()] });

    store.getState().applyProgress(update({ status: 'completed' }));
    await flush();
    store.getState().applyProgress(update({ status: 'completed' }));
    await flush();

    expect(api.getHistory).toHaveBeenCalledTimes(2);
    expect(store.getState().history).toEqual([later]);
  });

  it('works on the tasks current at the time of the event, not an earlier copy', () => {
    const store = createAppStore(fakeApi());
    store.setState({ tasks: [task()] });
    // A refresh lands between the event being queued and applied.
    store.setState({ tasks: [task({ id: 't3' }), task()] });
    store.getState().applyProgress(update({ percent: 77 }));
    expect(store.getState().tasks.map((t) => [t.id, t.progress])).toEqual([
      ['t3', 10],
      ['t1', 77],
    ]);
  });
});

describe('applyProgressBatch', () => {
  it('applies a frame of events in order as one store update', async () => {
    const api = fakeApi();
    const store = createAppStore(api);
    const untouched = task({ id: 't3' });
    store.setState({ tasks: [task({ id: 't1' }), task({ id: 't2' }), untouched] });
    const seen = vi.fn();
    store.subscribe(seen);

    store.getState().applyProgressBatch([
      update({ task_id: 't1', percent: 20 }),
      update({ task_id: 't2', percent: 30 }),
      update({ task_id: 'gone', percent: 99, status: 'completed' }),
      update({ task_id: 't1', percent: 25 }),
      update({ task_id: 't2', status: 'failed', message: '网络连接失败' }),
      update({ task_id: 't2', status: 'failed', message: null }),
    ]);
    await flush();

    expect(seen).toHaveBeenCalledTimes(2); // the tasks, then the history read once
    const [t1, t2, t3] = store.getState().tasks;
    expect(t1).toMatchObject({ progress: 25, status: 'running' });
    expect(t2).toMatchObject({ status: 'failed', error: '网络连接失败' });
    expect(t3).toBe(untouched);
    expect(api.getHistory).toHaveBeenCalledTimes(1);
  });

  it('a frame of events for tasks the page does not hold changes nothing', () => {
    const store = createAppStore(fakeApi());
    const tasks = [task()];
    store.setState({ tasks });
    store.getState().applyProgressBatch([update({ task_id: 'x' }), update({ task_id: 'y' })]);
    expect(store.getState().tasks).toBe(tasks);
  });
});

describe('a task the backend adds', () => {
  // The page never inserts a task itself: a new one arrives with the task
  // list read again after a start or a retry, and progress then finds it.
  it('arrives with the list read after a retry and then takes its progress', async () => {
    const api = fakeApi();
    const store = createAppStore(api);
    const kept = task({ id: 'a' });
    store.setState({ tasks: [kept] });
    api.listTasks.mockResolvedValue([task({ id: 'c' }), kept]);

    await store.getState().retryTask('a');
    store.getState().applyProgress(update({ task_id: 'c', percent: 90 }));

    expect(store.getState().tasks.map((t) => [t.id, t.progress])).toEqual([
      ['c', 90],
      ['a', 10],
    ]);
    expect(store.getState().tasks[1]).toBe(kept);
  });
});

describe('initialize', () => {
  const fail = async () => {
    throw '后台出错';
  };

  it.each([
    {
      failing: 'getSettings' as const,
      expected: { settings: null, theme: 'system', status, history: [historyItem], tasks: [task()] },
    },
    {
      failing: 'checkYtDlp' as const,
      expected: { status: null, settings, history: [historyItem], tasks: [task()] },
    },
    { failing: 'getHistory' as const, expected: { history: [], settings, status } },
    { failing: 'listTasks' as const, expected: { tasks: [], settings, status } },
  ])('a failing $failing falls back and does not stop the others', async ({ failing, expected }) => {
    systemScheme(false);
    const store = createAppStore(fakeApi({ [failing]: fail }));
    await store.getState().initialize();
    expect(store.getState()).toMatchObject(expected);
  });

  it('shows the stream and the settings without waiting for the tool status', async () => {
    systemScheme(false);
    let release: (s: YtDlpStatus) => void = () => undefined;
    const store = createAppStore(
      fakeApi({ checkYtDlp: () => new Promise<YtDlpStatus>((resolve) => (release = resolve)) }),
    );
    let finished = false;
    const done = store
      .getState()
      .initialize()
      .then(() => (finished = true));
    await flush();
    expect(store.getState()).toMatchObject({ status: null, settings, history: [historyItem], tasks: [task()] });
    expect(finished).toBe(false);

    release(status);
    await done;
    expect(store.getState().status).toEqual(status);
  });

  it('sets no dark class until the saved dark theme has loaded', async () => {
    systemScheme(false);
    let release: (s: AppSettings) => void = () => undefined;
    const api = fakeApi({
      getSettings: () => new Promise<AppSettings>((resolve) => (release = resolve)),
    });
    const store = createAppStore(api);

    const done = store.getState().initialize();
    await flush();
    expect(isDark()).toBe(false);

    release({ ...settings, theme: 'dark' });
    await done;
    expect(store.getState().theme).toBe('dark');
    expect(isDark()).toBe(true);
  });

  it.each<{ theme: Theme; darkAfterSystemTurnsDark: boolean }>([
    { theme: 'system', darkAfterSystemTurnsDark: true },
    { theme: 'light', darkAfterSystemTurnsDark: false },
    { theme: 'dark', darkAfterSystemTurnsDark: true },
  ])('with theme $theme a system change to dark gives dark=$darkAfterSystemTurnsDark', async (c) => {
    const scheme = systemScheme(false);
    const store = createAppStore(fakeApi({ getSettings: async () => ({ ...settings, theme: c.theme }) }));
    await store.getState().initialize();
    expect(isDark()).toBe(c.theme === 'dark');

    scheme.set(true);
    expect(isDark()).toBe(c.darkAfterSystemTurnsDark);
  });

  it('follows the system back to light, and subscribes only once', async () => {
    const scheme = systemScheme(true);
    const store = createAppStore(fakeApi());
    await store.getState().initialize();
    await store.getState().initialize();
    expect(isDark()).toBe(true);
    expect(scheme.listenerCount()).toBe(1);

    scheme.set(false);
    expect(isDark()).toBe(false);
  });
});

describe('reads fall back instead of failing', () => {
  it.each([
    { op: 'refreshTasks' as const, call: 'listTasks' as const, field: 'tasks' as const, empty: [] },
    { op: 'refreshHistory' as const, call: 'getHistory' as const, field: 'history' as const, empty: [] },
    { op: 'refreshStatus' as const, call: 'checkYtDlp' as const, field: 'status' as const, empty: null },
  ])('$op empties $field when $call fails', async ({ op, call, field, empty }) => {
    const api = fakeApi();
    api[call].mockRejectedValue('失败');
    const store = createAppStore(api);
    store.setState({ tasks: [task()], history: [historyItem], status });
    await expect(store.getState()[op]()).resolves.toBeUndefined();
    expect(store.getState()[field]).toEqual(empty);
  });
});

describe('settings and theme', () => {
  it('saveSettings lets a rejection through and changes nothing', async () => {
    systemScheme(false);
    const api = fakeApi({
      saveSettings: async () => {
        throw '保存设置失败: 磁盘已满';
      },
    });
    const store = createAppStore(api);
    store.setState({ settings, theme: 'system' });

    await expect(store.getState().saveSettings({ ...settings, theme: 'dark' })).rejects.toBe(
      '保存设置失败: 磁盘已满',
    );
    expect(store.getState().settings).toBe(settings);
    expect(store.getState().theme).toBe('system');
    expect(isDark()).toBe(false);
  });

  it('saveSettings stores the record and applies its theme once the backend accepted it', async () => {
    systemScheme(false);
    const api = fakeApi();
    const store = createAppStore(api);
    const next = { ...settings, theme: 'dark' as const, max_concurrent: 4 };
    await store.getState().saveSettings(next);
    expect(api.saveSettings).toHaveBeenCalledWith(next);
    expect(store.getState().settings).toBe(next);
    expect(store.getState().theme).toBe('dark');
    expect(isDark()).toBe(true);
  });

  it('setTheme applies at once and saves a copy of loaded settings with the new theme', async () => {
    systemScheme(false);
    const api = fakeApi();
    const store = createAppStore(api);
    store.setState({ settings });

    store.getState().setTheme('dark');
    expect(isDark()).toBe(true);
    expect(api.saveSettings).toHaveBeenCalledWith({ ...settings, theme: 'dark' });
    expect(settings.theme).toBe('system');
  });

  it('setTheme without loaded settings saves nothing', () => {
    systemScheme(false);
    const api = fakeApi();
    const store = createAppStore(api);
    store.getState().setTheme('light');
    expect(store.getState().theme).toBe('light');
    expect(api.saveSettings).not.toHaveBeenCalled();
  });
});
