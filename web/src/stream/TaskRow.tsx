import { memo } from 'react';
import {
  CircleCheck,
  CircleX,
  Cog,
  Download,
  FolderOpen,
  Play,
  RotateCw,
  Trash2,
  X,
  type LucideIcon,
} from 'lucide-react';
import { truncate } from '../lib/format';
import { InstallDenoButton } from '../main/InstallDenoButton';
import { needsRuntime } from '../lib/tools';
import { platform } from '../lib/platform';
import type { TaskStatus } from '../lib/types';
import { cn, IconButton, Progress, Thumbnail } from '../ui';
import { StatusBadge } from './StatusBadge';
import { infoLine, isActive, isPlayable, rowActions, type RowAction, type StreamRow } from './streamRows';

// One callback per action, each told which row it is for. The stream makes
// them once, so a row that did not change is not drawn again merely because
// the list around it was.
export interface RowHandlers {
  onOpen: (row: StreamRow) => void;
  onCancel: (row: StreamRow) => void;
  onReveal: (row: StreamRow) => void;
  onRetry: (row: StreamRow) => void;
  onDelete: (row: StreamRow) => void;
}

const BUTTONS: Record<RowAction, { label: string; icon: LucideIcon; handler: keyof RowHandlers }> = {
  play: { label: '播放', icon: Play, handler: 'onOpen' },
  cancel: { label: '取消', icon: X, handler: 'onCancel' },
  reveal: { label: platform.revealLabel, icon: FolderOpen, handler: 'onReveal' },
  retry: { label: '重新下载', icon: RotateCw, handler: 'onRetry' },
  delete: { label: '删除', icon: Trash2, handler: 'onDelete' },
};

const BORDERS: Partial<Record<TaskStatus, string>> = {
  running: 'border-amber-accent/30',
  completed: 'border-success/20',
  failed: 'border-danger/25',
};

const LINE = 'num mt-1 flex min-w-0 items-center gap-1.5 text-[10.5px] leading-4';

function InfoLine({ row, decorated }: { row: StreamRow; decorated: boolean }) {
  const line = infoLine(row);
  if (!line) return null;
  switch (line.kind) {
    case 'progress':
      return (
        <div className={cn(LINE, 'text-muted-foreground')}>
          <span className="shrink-0 font-bold text-amber-accent">{line.percent}%</span>
          {line.details.map((detail, index) => (
            <span key={index} className="min-w-0 truncate">
              · {detail}
            </span>
          ))}
        </div>
      );
    case 'processing':
      return (
        <div className={cn(LINE, 'text-warning')}>
          <Cog className={cn('h-3 w-3 shrink-0', decorated && 'animate-spin')} aria-hidden="true" />
          <span>处理中…</span>
        </div>
      );
    case 'completed':
      return (
        <div className={cn(LINE, 'text-success')}>
          <CircleCheck className="h-3 w-3 shrink-0" aria-hidden="true" />
          <span className="truncate">{line.when}</span>
        </div>
      );
    case 'failed':
      return (
        <div className={cn(LINE, 'text-danger')} title={line.full}>
          <CircleX className="h-3 w-3 shrink-0" aria-hidden="true" />
          <span className="min-w-0 truncate">{line.firstLine}</span>
        </div>
      );
    case 'cancelled':
      return <div className={cn(LINE, 'text-muted-foreground')}>已取消</div>;
    case 'pending':
      return <div className={cn(LINE, 'text-muted-foreground')}>等待开始…</div>;
  }
}

export interface TaskRowProps {
  row: StreamRow;
  handlers: RowHandlers;
  // Whether this row's bar and spinner may move; only the first few rows
  // with a bar get to (see `rowDecorated`).
  decorated?: boolean;
}

// Memoized: a row is drawn again only when its own record or the handlers
// change, and the stream keeps both stable for rows whose source is unchanged.
export const TaskRow = memo(function TaskRow({ row, handlers, decorated = true }: TaskRowProps) {
  const actions = rowActions(row);
  const active = isActive(row.status);
  return (
    <div
      role="group"
      aria-label={row.title}
      className={cn(
        'group lume flex min-w-0 items-center gap-3 rounded-lg border bg-card p-2.5',
        'shadow-[0_1px_2px_rgba(0,0,0,0.04)] transition-[transform,box-shadow] duration-200 ease-out',
        'hover:-translate-y-px hover:shadow-[0_8px_24px_-6px_rgba(0,0,0,0.14)]',
        BORDERS[row.status] ?? 'border-card-border',
      )}
    >
      <Thumbnail src={row.thumbnail} icon={Download} size="row" onPlay={isPlayable(row) ? () => handlers.onOpen(row) : null} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-[13px] font-medium leading-5" title={row.title}>
            {truncate(row.title, 50)}
          </span>
          <StatusBadge status={row.status} className="shrink-0" />
        </div>
        {/* An active row's line changes many times a second. Its height is
            that of its one line whatever it says, and it is sized from
            outside, so a change inside is laid out and painted there alone
            rather than in the whole list around it. */}
        <div className={cn('flex min-w-0 items-start gap-2', active && 'h-5 [contain:strict]')}>
          <div className="min-w-0 flex-1">
            <InfoLine row={row} decorated={decorated} />
          </div>
          {row.mode && (
            // A selector chosen by hand can be long; it gives way to the
            // status line and shows whole as a tooltip.
            <span
              className="mt-1 min-w-0 max-w-[50%] shrink truncate text-[10.5px] leading-4 text-muted-foreground"
              title={row.mode}
            >
              {row.mode}
            </span>
          )}
        </div>
        {row.status === 'failed' && needsRuntime(row.error) && <InstallDenoButton className="mt-1.5" />}
        {active && (
          <Progress
            className="mt-2"
            aria-label="下载进度"
            value={row.progress}
            indeterminate={row.status === 'postprocessing'}
            decorated={decorated}
          />
        )}
      </div>
      {/* Hidden until the row is hovered, but still in the tab order: a
          keyboard user who tabs into the group makes it appear. The column is
          as wide as the longest group on every row, so the badges and bars of
          all rows end at the same edge. */}
      <div className="flex w-[88px] shrink-0 items-center justify-end gap-0.5 opacity-0 transition-opacity duration-150 focus-within:opacity-100 group-hover:opacity-100">
        {actions.map((action) => {
          const { label, icon, handler } = BUTTONS[action];
          return <IconButton key={action} label={label} icon={icon} onClick={() => handlers[handler](row)} />;
        })}
      </div>
    </div>
  );
});
