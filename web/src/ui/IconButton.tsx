import type { ButtonHTMLAttributes } from 'react';
import type { LucideIcon } from 'lucide-react';
import { cn } from './cn';

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  // The name assistive technology reads; also the tooltip unless `title` differs.
  label: string;
  icon: LucideIcon;
  size?: 'sm' | 'md';
}

const SIZES = {
  sm: { box: 'h-5 w-5 rounded', glyph: 'h-3 w-3' },
  md: { box: 'h-7 w-7 rounded-md', glyph: 'h-3.5 w-3.5' },
};

// The small muted buttons that carry only an icon: dismiss crosses, the gear,
// a card's remove button.
export function IconButton({ label, icon: Icon, size = 'md', title, className, type = 'button', ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      title={title ?? label}
      aria-label={label}
      className={cn(
        'flex shrink-0 items-center justify-center text-muted-foreground transition-colors hover:bg-muted hover:text-foreground',
        'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50',
        SIZES[size].box,
        className,
      )}
      {...rest}
    >
      <Icon className={SIZES[size].glyph} aria-hidden="true" />
    </button>
  );
}
