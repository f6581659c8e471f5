import { invoke, listen, onReconnect, type EventHandler, type Unlisten } from './bridge';
import type {
  AppSettings,
  DownloadRequest,
  DownloadTask,
  HistoryItem,
  InstallProgress,
  ProgressUpdate,
  ProxyCandidate,
  ToolUpdated,
  VideoInfo,
  YtDlpStatus,
} from './types';

// One wrapper per backend command. Argument keys are the backend's parameter
// names; `taskId` (of cancelling and retrying) is the only camelCase key and
// must stay that way.
export const api = {
  checkYtDlp: () => invoke<YtDlpStatus>('check_ytdlp'),
  // `playlist` asks for the whole list of an address that is both a video
  // and a list; without it such an address is probed as the video.
  probeUrl: (url: string, playlist?: boolean) =>
    invoke<VideoInfo>('probe_url', playlist ? { url, playlist: true } : { url }),
  startDownload: (request: DownloadRequest) => invoke<string>('start_download', { request }),
  // Starts several downloads in one call, in order; the answer has one entry
  // per request in the same order: the new task's id, or why that request was
  // not started. The others start all the same.
  startDownloads: (requests: DownloadRequest[]) =>
    invoke<Array<string | { error: string }>>('start_downloads', { requests }),
  cancelDownload: (taskId: string) => invoke<null>('cancel_download', { taskId }),
  // Takes a task id or a history item id alike and resolves with the id of the
  // new task; the row that was retried stays as it is.
  retryDownload: (taskId: string) => invoke<string>('retry_download', { taskId }),
  listTasks: () => invoke<DownloadTask[]>('list_tasks'),
  getHistory: () => invoke<HistoryItem[]>('get_history'),
  clearHistory: () => invoke<null>('clear_history'),
  deleteHistoryItem: (id: string) => invoke<null>('delete_history_item', { id }),
  getSettings: () => invoke<AppSettings>('get_settings'),
  saveSettings: (settings: AppSettings) => invoke<null>('save_settings', { settings }),
  testCookies: (browser: string) => invoke<number>('test_cookies', { browser }),
  detectProxy: () => invoke<ProxyCandidate[]>('detect_proxy'),
  pickDirectory: () => invoke<string | null>('pick_directory'),
  revealInFinder: (path: string) => invoke<null>('reveal_in_finder', { path }),
  openFile: (path: string) => invoke<null>('open_file', { path }),
  openExternal: (url: string) => invoke<null>('open_external', { url }),
  defaultDownloadDir: () => invoke<string>('default_download_dir'),
  // Resolves with the installed file's path; the page only waits for it.
  installYtDlp: () => invoke<string>('install_ytdlp'),
  // Installs deno, the JavaScript runtime yt-dlp needs for YouTube, into the
  // private tool folder and resolves with its path.
  installDeno: () => invoke<string>('install_deno'),
  // Asks for the newest yt-dlp release now, whenever the last check was, and
  // resolves with the tool status that includes the answer.
  checkUpdates: () => invoke<YtDlpStatus>('check_updates'),

  onDownloadProgress: (handler: EventHandler<ProgressUpdate>): Promise<Unlisten> =>
    listen<ProgressUpdate>('download://progress', handler),
  onInstallProgress: (handler: EventHandler<InstallProgress>): Promise<Unlisten> =>
    listen<InstallProgress>('install://progress', handler),
  // A tool was replaced by a newer release in the background.
  onToolsUpdated: (handler: EventHandler<ToolUpdated>): Promise<Unlisten> =>
    listen<ToolUpdated>('tools://updated', handler),
  // Links handed to the program from outside ("tessaro URL…", a browser's
  // "open with"): already sifted by the backend, and sifted again by the link
  // box. Only the native window sends them.
  onOpenUrls: (handler: EventHandler<{ urls: string[] }>): Promise<Unlisten> =>
    listen<{ urls: string[] }>('app://open-urls', handler),
  // Not a backend command: the event stream is back after a loss (browser
  // mode only), so lists that events keep current have to be read again.
  onEventsReconnected: async (handler: () => void): Promise<Unlisten> => onReconnect(handler),
};

export type Api = typeof api;
