import { useEffect, useRef, useState } from 'react';
import { useApi } from '../lib/services';
import type { ParseEntry } from './parseEntry';
import { createProbeRunner } from './probeRunner';

// Connects the probing queue to the screen: every change of the text, or of
// whether yt-dlp is usable, starts a new run.
export function useParseEntries(text: string, ready: boolean) {
  const api = useApi();
  const apiRef = useRef(api);
  apiRef.current = api;
  const [entries, setEntries] = useState<ParseEntry[]>([]);
  const [runner] = useState(() =>
    createProbeRunner({
      probe: (url) => apiRef.current.probeUrl(url),
      onEntries: setEntries,
    }),
  );

  useEffect(() => {
    runner.run(text, ready);
  }, [runner, text, ready]);

  // A run must not outlive the screen; whatever its probe still returns is dropped.
  useEffect(() => () => runner.cancel(), [runner]);

  return { entries, remove: runner.remove, clear: runner.clear, choose: runner.choose };
}
