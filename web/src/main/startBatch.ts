// The start button's batch, apart from React so that both guards and the
// failure path can be checked without rendering the screen.
import { toast } from 'sonner';
import { buildDownloadRequest } from './request';
import { errorText } from '../lib/format';
import type { ParseEntry } from './parseEntry';
import type { AppSettings, DownloadMode, DownloadRequest, YtDlpStatus } from '../lib/types';

export interface StartBatchInput {
  settings: AppSettings | null;
  status: YtDlpStatus | null;
  entries: readonly ParseEntry[];
  // One mode for the whole batch, from the controls row.
  mode: DownloadMode;
  startDownload: (request: DownloadRequest) => Promise<unknown>;
  refreshTasks: () => Promise<void>;
  setStarting: (starting: boolean) => void;
  // Called after every start succeeded, to empty the text and the cards.
  onAllStarted: () => void;
}

export type StartBatchOutcome = 'skipped' | 'not-ready' | 'nothing' | 'started' | 'failed';

export async function startBatch(input: StartBatchInput): Promise<StartBatchOutcome> {
  const { settings, status, entries } = input;
  if (!settings) return 'skipped';
  if (status?.installed !== true) {
    toast.error('yt-dlp 未就绪', { description: '请先点击「一键安装」' });
    return 'not-ready';
  }
  const ready = entries.flatMap((entry) => (entry.state === 'ok' ? [entry] : []));
  if (ready.length === 0) {
    toast.error('还没有可下载的视频', { description: '请先粘贴有效链接并等待解析' });
    return 'nothing';
  }

  input.setStarting(true);
  let started = 0;
  try {
    for (const entry of ready) {
      try {
        await input.startDownload(buildDownloadRequest(entry, input.mode, settings));
        started += 1;
      } catch (reason) {
        toast.error('开始下载失败', { description: errorText(reason) });
        // The starts that did go through already exist in the backend; they
        // must reach the task list now, or their progress events would be
        // dropped until some later refresh.
        if (started > 0) void input.refreshTasks();
        return 'failed';
      }
    }
    toast.success(`已加入 ${started} 个下载任务`);
    input.onAllStarted();
    void input.refreshTasks();
    return 'started';
  } finally {
    input.setStarting(false);
  }
}
