import { LoaderCircle, Sparkles } from 'lucide-react';
import { Button } from '../ui';
import { startLabel } from './parseEntry';

export interface StartButtonProps {
  count: number;
  nothingChosen: boolean;
  starting: boolean;
  disabled: boolean;
  onStart: () => void;
}

export function StartButton({ count, nothingChosen, starting, disabled, onStart }: StartButtonProps) {
  return (
    <Button variant="gradient" size="sm" disabled={disabled || starting} onClick={onStart}>
      {starting ? (
        <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
      ) : (
        <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
      )}
      <span className="num">{startLabel(count, nothingChosen)}</span>
    </Button>
  );
}
