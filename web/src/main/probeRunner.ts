// The probing queue behind the parsed list, kept free of React so that its
// timing can be tested with fake timers alone.
//
// Each change of the link text (or of whether yt-dlp is usable) starts a run.
// A run waits for the typing to settle, lays out one entry per address and
// probes the addresses that have no result yet, one at a time in text order.
// Only the newest run may touch the entries: a run that has been overtaken is
// cancelled, and whatever its probe still returns is dropped.
import { splitUrls } from './links';
import { errorText } from '../lib/format';
import type { ParseEntry } from './parseEntry';
import type { VideoInfo } from '../lib/types';
import type { FormatChoice } from './formats';

export interface ProbeRunnerOptions {
  probe: (url: string, signal: AbortSignal) => Promise<VideoInfo>;
  onEntries: (entries: ParseEntry[]) => void;
  delayMs?: number;
}

export interface ProbeRunner {
  // Starts over for this text; `ready` tells whether yt-dlp is present.
  run(text: string, ready: boolean): void;
  // Drops every entry of one address at once, keeping the others' results.
  remove(url: string): void;
  // Sets (or, with null, takes back) the formats chosen by hand for every
  // parsed entry of one address; the entries keep them through later runs.
  choose(url: string, format: FormatChoice | null): void;
  // Cancels the current run and forgets every entry.
  clear(): void;
  // Cancels the current run; the runner can still be started again.
  cancel(): void;
  entries(): ParseEntry[];
}

export const PROBE_DELAY_MS = 600;

export function createProbeRunner({
  probe,
  onEntries,
  delayMs = PROBE_DELAY_MS,
}: ProbeRunnerOptions): ProbeRunner {
  let entries: ParseEntry[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let current: AbortController | null = null;

  const publish = (next: ParseEntry[]) => {
    entries = next;
    onEntries(next);
  };

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    current?.abort();
    current = null;
  };

  // Every entry of the address takes the outcome, so a repeated address
  // never shows two different states.
  const settle = (url: string, outcome: (url: string) => ParseEntry) => {
    publish(entries.map((entry) => (entry.url === url ? outcome(url) : entry)));
  };

  const probeAll = async (urls: string[], controller: AbortController) => {
    const { signal } = controller;
    const laidOut = urls.map(
      (url): ParseEntry => entries.find((entry) => entry.url === url) ?? { url, state: 'loading' },
    );
    publish(laidOut);
    // Decided once for the whole run: an address that already had a result
    // when the run began is never probed again, not even when it is typed twice.
    const settled = new Set(laidOut.filter((entry) => entry.state !== 'loading').map((e) => e.url));

    for (const url of urls) {
      if (signal.aborted) return;
      if (settled.has(url)) continue;
      try {
        const info = await probe(url, signal);
        if (signal.aborted) return;
        settle(url, (u) => ({ url: u, state: 'ok', info }));
      } catch (reason) {
        if (signal.aborted) return;
        settle(url, (u) => ({ url: u, state: 'error', error: errorText(reason) }));
      }
    }
  };

  return {
    run(text, ready) {
      cancel();
      const urls = splitUrls(text);
      if (urls.length === 0 || !ready) {
        if (entries.length > 0) publish([]);
        return;
      }
      const controller = new AbortController();
      current = controller;
      timer = setTimeout(() => {
        timer = null;
        void probeAll(urls, controller);
      }, delayMs);
    },

    remove(url) {
      publish(entries.filter((entry) => entry.url !== url));
    },

    choose(url, format) {
      publish(
        entries.map((entry) => {
          if (entry.url !== url || entry.state !== 'ok') return entry;
          const { format: _old, ...rest } = entry;
          return format ? { ...rest, format } : rest;
        }),
      );
    },

    clear() {
      cancel();
      if (entries.length > 0) publish([]);
    },

    cancel,

    entries: () => entries,
  };
}
