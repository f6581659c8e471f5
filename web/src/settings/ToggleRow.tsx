import { useId } from 'react';
import { Switch } from '../ui/Switch';

export interface ToggleRowProps {
  title: string;
  description: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

// A switch with its title and a line on what it does. Rows placed one after
// another are parted by a fine line; the first has none above it.
export function ToggleRow({ title, description, checked, onCheckedChange }: ToggleRowProps) {
  const id = useId();
  const descriptionId = useId();
  return (
    <div className="flex items-center justify-between gap-4 border-t border-card-border py-2.5 first:border-t-0">
      <div className="min-w-0">
        <label htmlFor={id} className="block cursor-pointer text-[12.5px] font-medium text-foreground">
          {title}
        </label>
        <p id={descriptionId} className="mt-0.5 text-[11px] text-muted-foreground">
          {description}
        </p>
      </div>
      <Switch id={id} aria-describedby={descriptionId} checked={checked} onCheckedChange={onCheckedChange} />
    </div>
  );
}
