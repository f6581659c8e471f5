import { useMemo, useState, type ReactElement } from 'react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useApi, useAppStore } from '../lib/services';
import { ConfirmDialog } from '../ui';
import { rowDecorated } from '../lib/motion';
import { TaskRow, type RowHandlers } from './TaskRow';
import { buildStream, isActive, type StreamRow } from './streamRows';

// A row's element as last drawn, with what it was drawn with besides its record.
interface DrawnRow {
  handlers: RowHandlers;
  decorated: boolean;
  element: ReactElement;
}

// The element of a row whose record, handlers and flag are those it was last
// drawn with is that same element, which React passes over without looking
// inside. A frame of progress then costs a walk past the hundreds of history
// rows rather than new elements and comparisons for each.
function rowElement(drawn: WeakMap<StreamRow, DrawnRow>, row: StreamRow, handlers: RowHandlers, decorated: boolean) {
  const kept = drawn.get(row);
  if (kept && kept.handlers === handlers && kept.decorated === decorated) return kept.element;
  const element = (
    // The entrance animation holds a transform on the element it runs on
    // while it runs; a wrapper takes it, so the row's own hover lift works.
    <div key={`${row.kind}:${row.id}`} className="min-w-0 [contain-intrinsic-size:auto_86px] [content-visibility:auto]">
      <TaskRow row={row} handlers={handlers} decorated={decorated} />
    </div>
  );
  drawn.set(row, { handlers, decorated, element });
  return element;
}

// The foot of the main column: running downloads and the history of finished
// ones as one list. It shows nothing while both are empty.
export function TaskStream() {
  const api = useApi();
  const tasks = useAppStore((s) => s.tasks);
  const history = useAppStore((s) => s.history);
  const cancelTask = useAppStore((s) => s.cancelTask);
  const retryTask = useAppStore((s) => s.retryTask);
  const deleteHistoryItem = useAppStore((s) => s.deleteHistoryItem);
  const clearHistory = useAppStore((s) => s.clearHistory);
  const [confirming, setConfirming] = useState(false);

  const rows = useMemo(() => buildStream(tasks, history), [tasks, history]);
  // Each row with a bar gets its place among them, counted from the top, so
  // only the first few move; a row's flag changes only when rows above it
  // start or finish, which redraws just the rows whose flag changed.
  const decorated = useMemo(() => {
    let rank = 0;
    return rows.map((row) => rowDecorated(isActive(row.status) ? rank++ : null));
  }, [rows]);

  // Made once per api and store: every row receives the same object, so a
  // progress event redraws only the row whose task moved. A failed action
  // only reports; the rows stay as the backend last described them.
  const handlers = useMemo<RowHandlers>(
    () => ({
      onOpen: (row) => {
        if (!row.output_path) return;
        api.openFile(row.output_path).catch((err: unknown) => {
          toast.error('无法打开文件', { description: errorText(err) });
        });
      },
      onCancel: (row) => void cancelTask(row.id),
      onReveal: (row) => {
        if (!row.output_path) return;
        api.revealInFinder(row.output_path).catch((err: unknown) => {
          toast.error('无法打开文件位置', { description: errorText(err) });
        });
      },
      onRetry: (row) => void retryTask(row.id),
      onDelete: (row) => {
        if (row.kind === 'history') void deleteHistoryItem(row.id);
      },
    }),
    [api, cancelTask, retryTask, deleteHistoryItem],
  );
  // Keyed by the row records, which the stream keeps for unchanged sources,
  // so a record that is gone takes its element with it.
  const [drawn] = useState(() => new WeakMap<StreamRow, DrawnRow>());

  const confirmClear = () => {
    setConfirming(false);
    void clearHistory();
  };

  return (
    <>
      {rows.length > 0 && (
        <section className="flex min-w-0 flex-col gap-2" aria-label="任务流">
          <div className="flex min-w-0 items-center justify-between gap-3 px-1">
            <h3 className="num text-[10.5px] font-semibold uppercase tracking-wider text-muted-foreground">
              任务流 · {rows.length}
            </h3>
            {history.length > 0 && (
              <button
                type="button"
                onClick={() => setConfirming(true)}
                className="rounded text-[11px] font-medium text-muted-foreground transition-colors hover:text-danger focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
              >
                清空历史
              </button>
            )}
          </div>
          <div className="stagger flex min-w-0 flex-col gap-2">
            {rows.map((row, index) => rowElement(drawn, row, handlers, decorated[index]!))}
          </div>
        </section>
      )}
      <ConfirmDialog
        open={confirming}
        message="确定清空全部历史？"
        confirmLabel="清空"
        cancelLabel="取消"
        destructive
        onConfirm={confirmClear}
        onCancel={() => setConfirming(false)}
      />
    </>
  );
}
