import { ChevronDown } from 'lucide-react';
import type { Option } from '../ui/Select';

export interface CompactSelectProps {
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  // Read by assistive technology; the options' labels speak for themselves on screen.
  label: string;
  disabled?: boolean;
}

// A small native drop-down for the controls row: the system's own menu opens,
// and choosing an option takes effect at once.
export function CompactSelect({ value, options, onChange, label, disabled }: CompactSelectProps) {
  return (
    <div className="relative shrink-0">
      <select
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        className="h-7 cursor-pointer appearance-none rounded-md bg-muted/70 pl-2.5 pr-6 text-[11.5px] font-medium text-foreground transition-colors hover:bg-muted focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown
        aria-hidden="true"
        className="pointer-events-none absolute right-1.5 top-1/2 h-3 w-3 -translate-y-1/2 text-muted-foreground"
      />
    </div>
  );
}
