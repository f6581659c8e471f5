import { useMemo, useRef, useState, type ReactElement } from 'react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useApi, useAppStore } from '../lib/services';
import { ConfirmDialog } from '../ui';
import { rowDecorated } from '../lib/motion';
import { TaskRow, type RowHandlers } from './TaskRow';
import { buildStream, isActive, type StreamRow } from './streamRows';
import { useRowWindow } from './useRowWindow';

// A row's element as last drawn, with what it was drawn with besides its record.
interface DrawnRow {
  handlers: RowHandlers;
  decorated: boolean;
  enters: boolean;
  element: ReactElement;
}

const rowKey = (row: StreamRow) => `${row.kind}:${row.id}`;

// The element of a row whose record, handlers and flag are those it was last
// drawn with is that same element, which React passes over without looking
// inside. A frame of progress then costs a walk past the rows in sight that
// did not move rather than new elements and comparisons for each.
function rowElement(
  drawn: WeakMap<StreamRow, DrawnRow>,
  row: StreamRow,
  handlers: RowHandlers,
  decorated: boolean,
  enters: boolean,
) {
  const kept = drawn.get(row);
  if (kept && kept.handlers === handlers && kept.decorated === decorated && kept.enters === enters) return kept.element;
  const key = rowKey(row);
  const element = (
    // The entrance animation holds a transform on the element it runs on
    // while it runs; a wrapper takes it, so the row's own hover lift works.
    // The wrapper is also what the window measures.
    <div key={key} data-row={key} className={enters ? 'min-w-0' : 'stream-settled min-w-0'}>
      <TaskRow row={row} handlers={handlers} decorated={decorated} />
    </div>
  );
  drawn.set(row, { handlers, decorated, enters, element });
  return element;
}

// The rows' keys, the same array for as long as they are the same keys in
// the same order.
function useKeys(rows: readonly StreamRow[]): readonly string[] {
  const kept = useRef<readonly string[]>([]);
  const next = rows.map(rowKey);
  if (next.length !== kept.current.length || next.some((key, index) => key !== kept.current[index])) kept.current = next;
  return kept.current;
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
  // The keys change only when rows come, go or change places, not with
  // every frame of progress.
  const keys = useKeys(rows);
  const view = useRowWindow(keys);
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
          {/* Only the rows in sight are drawn; the space of the others is
              padding, so the scroll bar and every row's place are those of
              the whole list. The window holds the view steady itself, so
              the browser's own anchoring stays out of it. */}
          <div
            ref={view.listRef}
            className="stagger flex min-w-0 flex-col gap-2 [overflow-anchor:none]"
            style={{ paddingTop: view.before, paddingBottom: view.after }}
          >
            {rows
              .slice(view.span.first, view.span.last)
              .map((row, offset) => {
                const index = view.span.first + offset;
                return rowElement(drawn, row, handlers, decorated[index]!, view.enters(rowKey(row)));
              })}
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
