import { useState } from 'react';
import { Input } from '../ui/Input';
import { CONCURRENCY_MAX, CONCURRENCY_MIN, concurrencyFromInput } from './fields';
import type { FieldControlProps } from './SettingsField';

export interface ConcurrencyInputProps {
  value: number;
  onChange: (value: number) => void;
  control: FieldControlProps;
}

// Every keystroke stores a usable number, yet the field keeps showing what is
// being typed: were it to show the stored value at once, clearing it would
// put a 1 under the cursor and typing 3 next would give 13. Once the field is
// left, or the stored number changes from elsewhere, it shows the stored one.
export function ConcurrencyInput({ value, onChange, control }: ConcurrencyInputProps) {
  const [typed, setTyped] = useState<{ text: string; stored: number } | null>(null);
  const shown = typed && typed.stored === value ? typed.text : String(value);
  return (
    <Input
      {...control}
      type="number"
      inputMode="numeric"
      min={CONCURRENCY_MIN}
      max={CONCURRENCY_MAX}
      step={1}
      className="num"
      value={shown}
      onChange={(event) => {
        const text = event.target.value;
        const stored = concurrencyFromInput(text);
        setTyped({ text, stored });
        onChange(stored);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}
