import type { HTMLAttributes } from 'react';
import { cn } from './cn';

export type ProgressTone = 'default' | 'success' | 'danger';

const FILLS: Record<ProgressTone, string> = {
  default: 'bg-gradient-amber',
  success: 'bg-gradient-to-r from-success to-emerald-500',
  danger: 'bg-gradient-to-r from-danger to-rose-500',
};

export interface ProgressProps extends HTMLAttributes<HTMLDivElement> {
  value?: number | null;
  indeterminate?: boolean;
  tone?: ProgressTone;
  // False keeps the bar's fill and colours but drops its endless movement
  // (the shine, the travelling indeterminate bar), for bars beyond the few
  // that may move at once.
  decorated?: boolean;
}

export function clampPercent(value: number | null | undefined): number {
  if (value == null || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function Progress({
  value,
  indeterminate = false,
  tone = 'default',
  decorated = true,
  className,
  ...rest
}: ProgressProps) {
  const percent = clampPercent(value);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(percent)}
      className={cn('relative h-1.5 w-full overflow-hidden rounded-full bg-muted', !decorated && 'progress-still', className)}
      {...rest}
    >
      {indeterminate ? (
        <div className={cn('indeterminate-bar rounded-full', FILLS[tone])} />
      ) : (
        // The fill spans the whole track and slides in from the left rather
        // than growing in width. A moving transform is left to the compositor,
        // while a changing width lays out and repaints the bar, and its shine
        // with it, on every frame: with a dozen downloads reporting many times
        // a second that alone kept the page from drawing at the screen's rate.
        // The track's rounded clip gives the fill its rounded left end.
        // The glide to each new value is decoration too: with a download
        // reporting twice a second or more it never ends, and it stops with
        // the rest while nobody watches (`data-motion` on the root, set by
        // lib/motion.ts); the fill then steps to each value. Where the window
        // paints without a GPU (`data-blur="none"`) it always steps, and the
        // shine is a still highlight, since there every moving frame is the
        // processor's work (index.css).
        <div
          className={cn(
            'progress-shine h-full w-full rounded-full transition-transform duration-500 ease-out',
            '[html[data-motion=still]_&]:transition-none',
            FILLS[tone],
          )}
          style={{ transform: `translateX(${percent - 100}%)` }}
        />
      )}
    </div>
  );
}
