import { useId, type ReactNode } from 'react';

// What a field hands its control so that the label names it and the hint
// describes it.
export interface FieldControlProps {
  id: string;
  'aria-describedby'?: string;
}

export interface SettingsFieldProps {
  label: ReactNode;
  hint?: string;
  children: (control: FieldControlProps) => ReactNode;
}

export function SettingsField({ label, hint, children }: SettingsFieldProps) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="min-w-0 space-y-1.5">
      <label htmlFor={id} className="flex items-center gap-1 text-[11px] font-medium text-foreground/80">
        {label}
      </label>
      {children({ id, 'aria-describedby': hint ? hintId : undefined })}
      {hint && (
        <p id={hintId} className="text-[10.5px] leading-4 text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}
