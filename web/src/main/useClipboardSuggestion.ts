import { useCallback, useEffect, useRef, useState } from 'react';
import { clipboardSuggestion } from './links';
import type { ParseEntry } from './parseEntry';

// Looks at the clipboard when the screen shows, whenever the window regains
// focus (the user may have copied an address elsewhere) and after every change
// of the text or the cards. A clipboard that cannot be read says nothing.
export function useClipboardSuggestion(text: string, entries: readonly ParseEntry[]) {
  const [suggestion, setSuggestion] = useState<string | null>(null);
  const latest = useRef({ text, entries });
  latest.current = { text, entries };
  // Reads may finish out of order; only the newest decides.
  const generation = useRef(0);

  const check = useCallback(() => {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard || typeof clipboard.readText !== 'function') return;
    const mine = ++generation.current;
    let reading: Promise<string>;
    try {
      reading = clipboard.readText();
    } catch {
      return;
    }
    reading.then(
      (clip) => {
        if (mine !== generation.current) return;
        const { text: now, entries: shown } = latest.current;
        setSuggestion(clipboardSuggestion(clip, now, shown));
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    check();
  }, [check, text, entries]);

  useEffect(() => {
    window.addEventListener('focus', check);
    return () => window.removeEventListener('focus', check);
  }, [check]);

  const clear = useCallback(() => setSuggestion(null), []);
  return { suggestion, clear };
}
