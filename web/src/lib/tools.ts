// Facts about the tools that several screens read the same way.
import type { AppSettings, JsRuntime } from './types';

// The backend's explanation of a failure caused by a missing or too old
// runtime contains these words; a card or row that shows them offers deno.
const RUNTIME_MISSING_MARK = 'JavaScript 运行时';

export function needsRuntime(error: string | null | undefined): boolean {
  return typeof error === 'string' && error.includes(RUNTIME_MISSING_MARK);
}

// "deno 2.9.6", as the status line and the settings name a found runtime.
export function runtimeLabel(runtime: JsRuntime): string {
  return `${runtime.name} ${runtime.version}`;
}

// Settings written before the switch existed leave it out, and so do
// settings the page could not load: both mean on, as for the backend.
export function autoUpdateOn(settings: Pick<AppSettings, 'auto_update_tools'> | null): boolean {
  return settings?.auto_update_tools ?? true;
}
