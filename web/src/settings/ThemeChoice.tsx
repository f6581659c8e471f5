import type { Theme } from '../lib/types';
import { cn } from '../ui/cn';
import { THEME_OPTIONS } from '../lib/choices';

export interface ThemeChoiceProps {
  value: Theme;
  onChange: (theme: Theme) => void;
}

// Picks the theme of the working copy only; the page changes its colours when
// the settings are saved, so trying a choice costs nothing until then.
export function ThemeChoice({ value, onChange }: ThemeChoiceProps) {
  return (
    <div className="grid grid-cols-3 gap-2">
      {THEME_OPTIONS.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={selected}
            onClick={() => onChange(option.value)}
            className={cn(
              'h-9 rounded-md border text-[12px] font-medium transition-colors',
              'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50',
              selected
                ? 'border-amber-accent/40 bg-gradient-amber-soft text-amber-accent'
                : 'border-border text-muted-foreground hover:bg-muted/50 hover:text-foreground',
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
