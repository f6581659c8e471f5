import { SlidersHorizontal } from 'lucide-react';
import { Button } from '../ui/Button';
import { choiceLabel, type FormatChoice } from './formats';

export interface FormatChoiceLineProps {
  choice: FormatChoice | undefined;
  onPick: () => void;
  onAuto: () => void;
}

// "选择格式" on a video card, and once formats were chosen by hand, what they
// are and the way back to the controls row's quality.
export function FormatChoiceLine({ choice, onPick, onAuto }: FormatChoiceLineProps) {
  const label = choice ? choiceLabel(choice) : '';
  return (
    <div className="mt-1.5 flex min-w-0 items-center gap-2 text-[11px]">
      <Button variant="outline" size="sm" className="h-6 gap-1 px-2 text-[11px]" onClick={onPick}>
        <SlidersHorizontal className="h-3 w-3" aria-hidden="true" />
        选择格式
      </Button>
      {label && (
        <>
          <span className="num min-w-0 truncate font-medium text-amber-accent" title={`格式: ${label}`}>
            格式: {label}
          </span>
          <Button variant="link" size="sm" className="h-6 px-1 text-[11px]" title="回到自动选择格式" onClick={onAuto}>
            自动
          </Button>
        </>
      )}
    </div>
  );
}
