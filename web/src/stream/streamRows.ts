// The task stream's data: one row record for both sources, the merged and
// ordered list, and the decisions a row's look depends on (its info line and
// its buttons). Kept free of React so the rules can be checked as tables.
import { formatDateTime } from '../lib/format';
import type { DownloadTask, HistoryItem, TaskStatus } from '../lib/types';

export type StreamRowKind = 'task' | 'history';

export interface StreamRow {
  kind: StreamRowKind;
  id: string;
  title: string;
  thumbnail: string | null;
  status: TaskStatus;
  output_path: string | null;
  created_at: number;
  finished_at: number | null;
  url: string;
  // A task whose percentage was not a number carries null; the info line
  // shows it as 0.
  progress: number | null;
  speed: string | null;
  eta: string | null;
  size_total: string | null;
  error: string | null;
  // What was asked for, as the history labels it ("视频 · 1080 · mp4",
  // "音频 · mp3", "自定义 · 137+140"); a task has one once its item is written.
  mode: string | null;
}

const ACTIVE: ReadonlySet<TaskStatus> = new Set(['running', 'pending', 'postprocessing']);

export function isActive(status: TaskStatus): boolean {
  return ACTIVE.has(status);
}

// Every progress event replaces one task object and leaves the others as they
// were, and a history refresh only replaces the list when it changed. Caching
// by source object therefore hands back the very same row for every record
// that did not change, which lets the memoized rows skip rendering: with a
// full history of 500 entries and several downloads running, only the row
// whose task moved is drawn again.
// The history file is read as it is: a label may be missing, empty or of
// another type in a file written by hand.
function modeOf(item: HistoryItem | undefined): string | null {
  const mode: unknown = item?.mode;
  return typeof mode === 'string' && mode.trim() !== '' ? mode : null;
}

const taskRows = new WeakMap<DownloadTask, StreamRow>();
const historyRows = new WeakMap<HistoryItem, StreamRow>();

// Progress events carry no file path, so a task that has just completed does
// not know where its file went until the task list is read again; the history
// item written at the same moment does. Without it the finished row could not
// be played or shown in the file manager until the next restart of the page.
export function rowFromTask(task: DownloadTask, item?: HistoryItem): StreamRow {
  const outputPath = task.output_path ?? item?.output_path ?? null;
  const mode = modeOf(item);
  let row = taskRows.get(task);
  if (!row || row.output_path !== outputPath || row.mode !== mode) {
    row = {
      kind: 'task',
      id: task.id,
      title: task.title,
      thumbnail: task.thumbnail ?? null,
      status: task.status,
      output_path: outputPath,
      created_at: task.created_at,
      finished_at: task.finished_at ?? null,
      url: task.url,
      progress: task.progress ?? null,
      speed: task.speed ?? null,
      eta: task.eta ?? null,
      size_total: task.size_total ?? null,
      error: task.error ?? null,
      mode,
    };
    taskRows.set(task, row);
  }
  return row;
}

export function rowFromHistory(item: HistoryItem): StreamRow {
  let row = historyRows.get(item);
  if (!row) {
    row = {
      kind: 'history',
      id: item.id,
      title: item.title,
      thumbnail: item.thumbnail ?? null,
      status: item.status,
      output_path: item.output_path ?? null,
      created_at: item.created_at,
      finished_at: item.finished_at ?? null,
      url: item.url,
      progress: item.status === 'completed' ? 100 : 0,
      speed: null,
      eta: null,
      size_total: null,
      error: null,
      mode: modeOf(item),
    };
    historyRows.set(item, row);
  }
  return row;
}

const sortTime = (row: StreamRow) => row.finished_at ?? row.created_at;

// Tasks first, then the history items that no task stands for; active rows
// lead, and within each group the most recent comes first. Array sort is
// stable, so rows with equal times keep the order they arrived in.
export function buildStream(tasks: readonly DownloadTask[], history: readonly HistoryItem[]): StreamRow[] {
  const items = new Map(history.map((item) => [item.id, item]));
  const taskIds = new Set(tasks.map((task) => task.id));
  const rows = tasks.map((task) => rowFromTask(task, items.get(task.id)));
  for (const item of history) {
    if (!taskIds.has(item.id)) rows.push(rowFromHistory(item));
  }
  return rows.sort((a, b) => {
    const activeA = isActive(a.status);
    if (activeA !== isActive(b.status)) return activeA ? -1 : 1;
    return sortTime(b) - sortTime(a);
  });
}

// A row can be played, and its file revealed, only once the download
// finished and the backend knows where the file is.
export function isPlayable(row: StreamRow): boolean {
  return row.status === 'completed' && !!row.output_path;
}

// What the line under the title says, decided by status alone. A failed row
// without an error text has no line: its badge already says "失败".
export type InfoLine =
  | { kind: 'progress'; percent: string; details: string[] }
  | { kind: 'processing' }
  | { kind: 'completed'; when: string }
  | { kind: 'failed'; firstLine: string; full: string }
  | { kind: 'cancelled' }
  | { kind: 'pending' };

// The backend's explanations run over several lines (a cause, then advice);
// the row has room for the first one that says anything.
function firstLine(text: string): string {
  return text.split(/\r?\n/).find((line) => line.trim() !== '')?.trim() ?? '';
}

export function infoLine(row: StreamRow): InfoLine | null {
  switch (row.status) {
    case 'running': {
      const percent = (row.progress ?? 0).toFixed(1);
      const details = [row.speed, row.eta, row.size_total].filter((value): value is string => !!value);
      return { kind: 'progress', percent, details };
    }
    case 'postprocessing':
      return { kind: 'processing' };
    case 'completed':
      return { kind: 'completed', when: row.finished_at ? formatDateTime(row.finished_at) : '完成' };
    case 'failed': {
      const full = row.error ?? '';
      const first = firstLine(full);
      return first === '' ? null : { kind: 'failed', firstLine: first, full };
    }
    case 'cancelled':
      return { kind: 'cancelled' };
    case 'pending':
      return { kind: 'pending' };
  }
}

export type RowAction = 'play' | 'cancel' | 'reveal' | 'retry' | 'delete';

// The buttons of a row's hover group, in the order they appear.
export function rowActions(row: StreamRow): RowAction[] {
  const actions: RowAction[] = [];
  const active = isActive(row.status);
  if (isPlayable(row)) actions.push('play');
  if (active) actions.push('cancel');
  if (isPlayable(row)) actions.push('reveal');
  // A cancelled download can be taken up again just like a failed one; the
  // backend continues its partial file instead of starting over.
  if (row.status === 'failed' || row.status === 'cancelled') actions.push('retry');
  if (row.kind === 'history' && !active) actions.push('delete');
  return actions;
}
