import { toast } from 'sonner';
import { create } from 'zustand';
import { batchRequests, refusal, type BatchItem, type StartAnswer } from '../main/startBatch';
import type { Card } from '../main/cards';
import { api as defaultApi, type Api } from './api';
import { errorText } from './format';
import type {
  AppSettings,
  DownloadMode,
  DownloadTask,
  HistoryItem,
  ProgressUpdate,
  TaskStatus,
  Theme,
  ToolName,
  YtDlpStatus,
} from './types';

// The words of one action's two toasts.
export interface ActionTexts {
  success: string;
  failure: string;
}

// What the start button hands over: the cards as they were when it was
// pressed, the one mode of the batch, and what the screen does with the
// outcome (its spinner, and the cards it clears or keeps).
export interface StartBatchInput {
  cards: readonly Card[];
  mode: DownloadMode;
  setStarting: (starting: boolean) => void;
  // Called after every start succeeded, to empty the text and the cards.
  onAllStarted: () => void;
  // Called when some requests were refused, with those that started, so the
  // cards can keep only what is still to start.
  onPartlyStarted: (started: readonly BatchItem[]) => void;
}

export type StartBatchOutcome = 'skipped' | 'not-ready' | 'nothing' | 'empty' | 'started' | 'partly' | 'failed';

export interface AppStoreState {
  status: YtDlpStatus | null;
  // The settings, the history and the task list have been read (or their
  // reading failed): the main screen shows what it will show.
  loaded: boolean;
  settings: AppSettings | null;
  tasks: DownloadTask[];
  history: HistoryItem[];
  theme: Theme;

  initialize: () => Promise<void>;
  refreshStatus: () => Promise<void>;
  // Asks the backend for the newest yt-dlp release now and adopts the status
  // it answers; a failure reaches the caller and changes nothing.
  checkUpdates: () => Promise<YtDlpStatus>;
  applyProgress: (update: ProgressUpdate) => void;
  // The same for several events in arrival order, as one store update.
  applyProgressBatch: (updates: readonly ProgressUpdate[]) => void;
  refreshTasks: () => Promise<void>;
  refreshHistory: () => Promise<void>;
  saveSettings: (settings: AppSettings) => Promise<void>;
  setTheme: (theme: Theme) => void;
  applyTheme: () => void;

  // The person's actions. Each makes its call, tells the person how it went
  // and reads again what the call changed, so a screen calls one of these and
  // nothing else; none of them rejects.
  // The row is left alone: the task's next progress event brings its state.
  cancelTask: (id: string) => Promise<void>;
  // Takes a task id or a history item id alike; the retried row stays, and
  // the new task comes with the task list read again.
  retryTask: (id: string) => Promise<void>;
  deleteHistoryItem: (id: string) => Promise<void>;
  clearHistory: () => Promise<void>;
  startBatch: (input: StartBatchInput) => Promise<StartBatchOutcome>;
  // The drawer's save: the record, then the tool status (a changed path or
  // proxy changes what is found). Resolves with whether it was saved.
  submitSettings: (settings: AppSettings) => Promise<boolean>;
  // Drops a configured yt-dlp file, so that the tool search decides again
  // which yt-dlp runs.
  clearYtDlpPath: () => Promise<void>;
  // Saves the proxy a suggestion offered; resolves with whether it was saved.
  enableProxy: (url: string) => Promise<boolean>;
  // One tool's install run (an update is the same run with other words).
  installTool: (tool: ToolName, texts: ActionTexts) => Promise<void>;
}

// The part of the command object the store calls; tests hand in their own.
export type StoreApi = Pick<
  Api,
  | 'checkYtDlp'
  | 'checkUpdates'
  | 'getSettings'
  | 'getHistory'
  | 'listTasks'
  | 'saveSettings'
  | 'cancelDownload'
  | 'retryDownload'
  | 'deleteHistoryItem'
  | 'clearHistory'
  | 'startDownloads'
  | 'installYtDlp'
  | 'installDeno'
>;

const INSTALLS = { 'yt-dlp': 'installYtDlp', deno: 'installDeno' } as const;

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY)
    : null;
}

// The whole dark palette hangs off one class on the root element.
export function applyThemeClass(theme: Theme): void {
  // Without a document (the store's own tests) there is nothing to colour.
  if (typeof document === 'undefined') return;
  const dark = theme === 'dark' || (theme === 'system' && (darkQuery()?.matches ?? false));
  document.documentElement.classList.toggle('dark', dark);
}

const TERMINAL: ReadonlySet<TaskStatus> = new Set(['completed', 'failed', 'cancelled']);

const nowSeconds = () => Math.floor(Date.now() / 1000);

function withProgress(old: DownloadTask, update: ProgressUpdate): DownloadTask {
  const terminal = TERMINAL.has(update.status);
  return {
    ...old,
    progress: update.percent,
    speed: update.speed,
    eta: update.eta,
    size_total: update.size_total ?? old.size_total,
    size_downloaded: update.size_downloaded ?? old.size_downloaded,
    status: update.status,
    error: update.status === 'failed' ? (update.message ?? old.error) : old.error,
    finished_at: terminal ? (old.finished_at ?? nowSeconds()) : old.finished_at,
  };
}

// Reads never surface errors: the screens show an empty or unknown state
// instead, so one failing command cannot keep the page from starting.
async function orElse<T>(promise: Promise<T>, fallback: T): Promise<T> {
  try {
    return await promise;
  } catch {
    return fallback;
  }
}

// An action's call: a refusal is told under the action's failure title, with
// the backend's reason below it, and answers false.
async function succeeded(call: () => Promise<unknown>, failure: string): Promise<boolean> {
  try {
    await call();
    return true;
  } catch (err) {
    toast.error(failure, { description: errorText(err) });
    return false;
  }
}

export function createAppStore(api: StoreApi = defaultApi) {
  // The page's entry starts initialize before React renders, and the root
  // awaits it again on mount (twice in development's strict mode): all of
  // them share the one run, so the calls go out once and the colour-scheme
  // subscription is made once.
  let initializing: Promise<void> | null = null;

  return create<AppStoreState>()((set, get) => {
    const load = async () => {
      // The tool status starts yt-dlp, which takes half a second here and
      // seconds for a packed build's first start; the other three answer from
      // memory, so the stream, the settings and the theme do not wait for it.
      const statusLoaded = orElse(api.checkYtDlp(), null).then((status) => set({ status }));
      const [settings, history, tasks] = await Promise.all([
        orElse(api.getSettings(), null),
        orElse(api.getHistory(), []),
        orElse(api.listTasks(), []),
      ]);
      set({ settings, history, tasks, loaded: true, theme: settings?.theme ?? 'system' });
      get().applyTheme();

      const query = darkQuery();
      if (query) {
        const follow = () => {
          if (get().theme === 'system') applyThemeClass('system');
        };
        if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
        else query.addListener(follow);
      }
      await statusLoaded;
    };

    return {
      status: null,
      loaded: false,
      settings: null,
      tasks: [],
      history: [],
      theme: 'system',

      initialize: () => (initializing ??= load()),

      refreshStatus: async () => {
        set({ status: await orElse(api.checkYtDlp(), null) });
      },

      checkUpdates: async () => {
        const status = await api.checkUpdates();
        set({ status });
        return status;
      },

      applyProgress: (update) => get().applyProgressBatch([update]),

      applyProgressBatch: (updates) => {
        // Read the tasks now, not earlier: a refresh may have landed since the
        // events were queued, and the newest array must be the one updated.
        const tasks = get().tasks;
        let next: DownloadTask[] | null = null;
        let index: Map<string, number> | null = null;
        let ended = false;
        for (const update of updates) {
          // One lookup table per batch: a frame may carry hundreds of events.
          index ??= new Map(tasks.map((t, i) => [t.id, i]));
          const at = index.get(update.task_id);
          if (at === undefined) continue;
          next ??= tasks.slice();
          next[at] = withProgress(next[at]!, update);
          if (TERMINAL.has(update.status)) ended = true;
        }
        if (!next) return;
        set({ tasks: next });
        // Once per batch is enough: the list is read after every event in it
        // has been applied, and it comes from the backend, not from them.
        if (ended) void get().refreshHistory();
      },

      refreshTasks: async () => {
        set({ tasks: await orElse(api.listTasks(), []) });
      },

      refreshHistory: async () => {
        set({ history: await orElse(api.getHistory(), []) });
      },

      saveSettings: async (settings) => {
        await api.saveSettings(settings);
        set({ settings, theme: settings.theme });
        get().applyTheme();
      },

      setTheme: (theme) => {
        set({ theme });
        get().applyTheme();
        const settings = get().settings;
        if (settings) {
          // The theme already shows; a failed save only means it will not be
          // remembered, and no caller waits here to hear about it.
          get()
            .saveSettings({ ...settings, theme })
            .catch(() => undefined);
        }
      },

      applyTheme: () => applyThemeClass(get().theme),

      cancelTask: async (id) => {
        if (await succeeded(() => api.cancelDownload(id), '取消失败')) toast.info('任务已取消');
      },

      retryTask: async (id) => {
        // A refused retry changes nothing but the toast.
        if (!(await succeeded(() => api.retryDownload(id), '重新下载失败'))) return;
        toast.success('已重新加入下载');
        await get().refreshTasks();
      },

      deleteHistoryItem: async (id) => {
        if (await succeeded(() => api.deleteHistoryItem(id), '删除失败')) await get().refreshHistory();
      },

      clearHistory: async () => {
        try {
          await api.clearHistory();
        } catch {
          // Clearing is the one action whose failure is not reported: the list
          // simply stays as it was.
          return;
        }
        await get().refreshHistory();
        toast.success('已清空');
      },

      startBatch: async (input) => {
        const { settings, status } = get();
        const { cards } = input;
        if (!settings) return 'skipped';
        if (status?.installed !== true) {
          toast.error('yt-dlp 未就绪', { description: '请先点击「一键安装」' });
          return 'not-ready';
        }
        if (!cards.some((card) => card.kind !== 'none')) {
          toast.error('还没有可下载的视频', { description: '请先粘贴有效链接并等待解析' });
          return 'nothing';
        }
        const items = batchRequests(cards, input.mode, settings);
        // Only list cards with nothing checked: the button says 0 and is disabled.
        if (items.length === 0) return 'empty';

        input.setStarting(true);
        try {
          let answer: StartAnswer;
          try {
            answer = await api.startDownloads(items.map((item) => item.request));
          } catch (reason) {
            // The whole call failed, so nothing started.
            toast.error('开始下载失败', { description: errorText(reason) });
            return 'failed';
          }
          const started: BatchItem[] = [];
          // One toast per distinct reason: a folder the backend refuses refuses
          // every request alike, and a thousand identical toasts help nobody.
          const reasons = new Set<string>();
          items.forEach((item, index) => {
            const reason = refusal(answer, index);
            if (reason === null) started.push(item);
            else reasons.add(reason);
          });
          if (started.length > 0) {
            toast.success(`已加入 ${started.length} 个下载任务`);
            // Not awaited: the cards clear at once, and the new rows follow
            // when the list arrives.
            void get().refreshTasks();
          }
          if (reasons.size === 0) {
            input.onAllStarted();
            return 'started';
          }
          for (const reason of reasons) {
            if (reason === '') toast.error('开始下载失败');
            else toast.error('开始下载失败', { description: reason });
          }
          input.onPartlyStarted(started);
          return started.length > 0 ? 'partly' : 'failed';
        } finally {
          input.setStarting(false);
        }
      },

      submitSettings: async (settings) => {
        if (!(await succeeded(() => get().saveSettings(settings), '保存失败'))) return false;
        await get().refreshStatus();
        toast.success('设置已保存');
        return true;
      },

      clearYtDlpPath: async () => {
        // The newest settings: the whole record is saved, and a change made
        // meanwhile must not be overwritten.
        const current = get().settings;
        if (!current) return;
        if (!(await succeeded(() => get().saveSettings({ ...current, ytdlp_path: null }), '保存失败'))) return;
        toast.success('已清除 yt-dlp 路径设置');
        await get().refreshStatus();
      },

      enableProxy: async (url) => {
        const current = get().settings;
        if (!current) return false;
        if (!(await succeeded(() => get().saveSettings({ ...current, proxy: url }), '启用代理失败'))) return false;
        toast.success('代理已启用', { description: url });
        return true;
      },

      installTool: async (tool, texts) => {
        if (!(await succeeded(() => api[INSTALLS[tool]](), texts.failure))) return;
        toast.success(texts.success);
        // The new status hides the notice that offered the install and, for
        // yt-dlp, lets typed addresses be probed.
        await get().refreshStatus();
      },
    };
  });
}

export type AppStore = ReturnType<typeof createAppStore>;

export const appStore = createAppStore();
