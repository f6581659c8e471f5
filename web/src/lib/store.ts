import { create } from 'zustand';
import { api as defaultApi, type Api } from './api';
import type {
  AppSettings,
  DownloadTask,
  HistoryItem,
  ProgressUpdate,
  TaskStatus,
  Theme,
  VideoInfo,
  YtDlpStatus,
} from './types';

export interface AppStoreState {
  status: YtDlpStatus | null;
  settings: AppSettings | null;
  videoInfo: VideoInfo | null;
  parsing: boolean;
  parseError: string | null;
  tasks: DownloadTask[];
  history: HistoryItem[];
  theme: Theme;

  initialize: () => Promise<void>;
  refreshStatus: () => Promise<void>;
  // Asks the backend for the newest yt-dlp release now and adopts the status
  // it answers; a failure reaches the caller and changes nothing.
  checkUpdates: () => Promise<YtDlpStatus>;
  setVideoInfo: (info: VideoInfo | null) => void;
  setParsing: (parsing: boolean) => void;
  setParseError: (message: string | null) => void;
  upsertTask: (task: DownloadTask) => void;
  applyProgress: (update: ProgressUpdate) => void;
  // The same for several events in arrival order, as one store update.
  applyProgressBatch: (updates: readonly ProgressUpdate[]) => void;
  refreshTasks: () => Promise<void>;
  refreshHistory: () => Promise<void>;
  saveSettings: (settings: AppSettings) => Promise<void>;
  setTheme: (theme: Theme) => void;
  applyTheme: () => void;
}

// The part of the command object the store calls; tests hand in their own.
export type StoreApi = Pick<
  Api,
  'checkYtDlp' | 'checkUpdates' | 'getSettings' | 'getHistory' | 'listTasks' | 'saveSettings'
>;

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY)
    : null;
}

// The whole dark palette hangs off one class on the root element.
export function applyThemeClass(theme: Theme): void {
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

export function createAppStore(api: StoreApi = defaultApi) {
  // The page's entry starts initialize before React renders, and the root
  // awaits it again on mount (twice in development's strict mode): all of
  // them share the one run, so the calls go out once and the colour-scheme
  // subscription is made once.
  let initializing: Promise<void> | null = null;

  return create<AppStoreState>()((set, get) => {
    const load = async () => {
      const [status, settings, history, tasks] = await Promise.all([
        orElse(api.checkYtDlp(), null),
        orElse(api.getSettings(), null),
        orElse(api.getHistory(), []),
        orElse(api.listTasks(), []),
      ]);
      set({ status, settings, history, tasks, theme: settings?.theme ?? 'system' });
      get().applyTheme();

      const query = darkQuery();
      if (query) {
        const follow = () => {
          if (get().theme === 'system') applyThemeClass('system');
        };
        if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
        else query.addListener(follow);
      }
    };

    return {
      status: null,
      settings: null,
      videoInfo: null,
      parsing: false,
      parseError: null,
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

      setVideoInfo: (info) => set({ videoInfo: info, parseError: null }),
      setParsing: (parsing) => set({ parsing }),
      setParseError: (message) => set({ parseError: message }),

      upsertTask: (task) => {
        const tasks = get().tasks;
        const index = tasks.findIndex((t) => t.id === task.id);
        set({
          tasks: index < 0 ? [task, ...tasks] : tasks.map((t, i) => (i === index ? task : t)),
        });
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
    };
  });
}

export type AppStore = ReturnType<typeof createAppStore>;

export const appStore = createAppStore();
