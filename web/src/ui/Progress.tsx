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
}

export function clampPercent(value: number | null | undefined): number {
  if (value == null || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function Progress({ value, indeterminate = false, tone = 'default', className, ...rest }: ProgressProps) {
  const percent = clampPercent(value);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(percent)}
      className={cn('relative h-1.5 w-full overflow-hidden rounded-full bg-muted', className)}
      {...rest}
    >
      {indeterminate ? (
        <div className={cn('indeterminate-bar rounded-full', FILLS[tone])} />
      ) : (
        <div
          className={cn('progress-shine h-full rounded-full transition-[width] duration-500 ease-out', FILLS[tone])}
          style={{ width: `${percent}%` }}
        />
      )}
    </div>
  );
}
