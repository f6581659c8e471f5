import { useId, type ReactNode } from 'react';
import { CircleAlert } from 'lucide-react';

// What a field hands its control so that the label names it and the hint
// (or, while the value is refused, the error) describes it.
export interface FieldControlProps {
  id: string;
  'aria-describedby'?: string;
  'aria-invalid'?: true;
}

export interface SettingsFieldProps {
  label: ReactNode;
  hint?: string;
  // Why the typed value cannot be kept; shown under the control in the same
  // words and colour as the cookie test's failure.
  error?: string | null;
  children: (control: FieldControlProps) => ReactNode;
}

export function SettingsField({ label, hint, error, children }: SettingsFieldProps) {
  const id = useId();
  const hintId = useId();
  const errorId = useId();
  const describedBy = [hint ? hintId : null, error ? errorId : null].filter(Boolean).join(' ');
  return (
    <div className="min-w-0 space-y-1.5">
      <label htmlFor={id} className="flex items-center gap-1 text-[11px] font-medium text-foreground/80">
        {label}
      </label>
      {children({
        id,
        'aria-describedby': describedBy || undefined,
        ...(error ? { 'aria-invalid': true as const } : {}),
      })}
      {error && (
        <p id={errorId} className="flex items-start gap-1.5 text-[11.5px] leading-4 text-danger">
          <CircleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          <span className="min-w-0 break-words">{error}</span>
        </p>
      )}
      {hint && (
        <p id={hintId} className="text-[10.5px] leading-4 text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}
