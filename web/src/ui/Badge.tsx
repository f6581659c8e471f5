import type { HTMLAttributes } from 'react';
import { cn } from './cn';

export type BadgeVariant = 'default' | 'secondary' | 'outline' | 'success' | 'warning' | 'danger';

const VARIANTS: Record<BadgeVariant, string> = {
  default: 'bg-amber-accent/[0.12] text-amber-accent',
  secondary: 'bg-secondary text-secondary-foreground',
  outline: 'border border-border text-muted-foreground',
  success: 'bg-success/[0.13] text-success',
  warning: 'bg-warning/[0.13] text-warning',
  danger: 'bg-danger/[0.13] text-danger',
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ variant = 'default', className, ...rest }: BadgeProps) {
  return (
    <span
      className={cn(
        'inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10.5px] font-semibold uppercase leading-4 tracking-wide',
        VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
}
