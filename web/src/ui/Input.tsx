import { forwardRef, type InputHTMLAttributes } from 'react';
import { cn } from './cn';

// Shared by Input and Select, which look alike.
export const FIELD =
  'h-10 w-full rounded-md border border-input bg-card px-3 text-[13px] text-foreground transition-colors ' +
  'placeholder:text-muted-foreground/55 focus:border-ring/50 focus:outline-none focus:ring-4 focus:ring-ring/[0.12] ' +
  'disabled:cursor-not-allowed disabled:opacity-50';

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, type = 'text', ...rest },
  ref,
) {
  return <input ref={ref} type={type} className={cn(FIELD, className)} {...rest} />;
});
