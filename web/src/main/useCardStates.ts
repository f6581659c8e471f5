import { useEffect, useMemo, useRef, useState } from 'react';
import type { PlaylistEntry, VideoInfo } from '../lib/types';
import { errorText } from '../lib/format';
import { INITIAL_CARD, type CardState } from './cards';
import { checkAll, checkNone, initialChecks, toggleCheck } from './playlist';

export interface CardActions {
  // "仅此视频" / "整个列表". The list is probed the first time it is asked
  // for, and again only after that probe failed.
  choose(key: string, url: string, view: 'video' | 'list'): void;
  toggle(key: string, entries: readonly PlaylistEntry[], index: number): void;
  setAll(key: string, entries: readonly PlaylistEntry[], on: boolean): void;
  showAll(key: string): void;
  // After a partly refused batch: the entries that did start are unchecked,
  // so pressing the button again sends only what is still to start.
  uncheck(key: string, entries: readonly PlaylistEntry[], indices: readonly number[]): void;
}

// The per-card choices of the parsed list, by card key. The actions object is
// made once, so list rows that receive it re-render only for their own change.
export function useCardStates(keys: readonly string[], probeList: (url: string) => Promise<VideoInfo>) {
  const [states, setStates] = useState<ReadonlyMap<string, CardState>>(() => new Map());
  // The newest states, read and written at once by the actions, so a click
  // decides on what the card shows even before React has rendered it.
  const current = useRef(states);
  const probeRef = useRef(probeList);
  probeRef.current = probeList;
  // The probe each card waits for; an answer for any other is dropped (the
  // card was removed meanwhile).
  const pending = useRef(new Map<string, object>());

  const actions = useMemo<CardActions>(() => {
    const write = (next: ReadonlyMap<string, CardState>) => {
      current.current = next;
      setStates(next);
    };
    const update = (key: string, change: (state: CardState) => CardState) => {
      const next = new Map(current.current);
      next.set(key, change(current.current.get(key) ?? INITIAL_CARD));
      write(next);
    };
    const settle = (key: string, token: object, change: (state: CardState) => CardState) => {
      if (pending.current.get(key) !== token || !current.current.has(key)) return;
      pending.current.delete(key);
      update(key, change);
    };
    return {
      choose(key, url, view) {
        const probe = (current.current.get(key) ?? INITIAL_CARD).probe;
        if (view === 'video' || probe.state === 'ok' || probe.state === 'loading') {
          update(key, (state) => ({ ...state, view }));
          return;
        }
        update(key, (state) => ({ ...state, view, probe: { state: 'loading' } }));
        const token = {};
        pending.current.set(key, token);
        probeRef.current(url).then(
          (info) => settle(key, token, (state) => ({ ...state, probe: { state: 'ok', info }, checks: null })),
          // The video stays usable: the card goes back to it with the reason.
          (reason: unknown) =>
            settle(key, token, (state) => ({ ...state, view: 'video', probe: { state: 'error', error: errorText(reason) } })),
        );
      },
      toggle(key, entries, index) {
        update(key, (state) => ({ ...state, checks: toggleCheck(entries, state.checks ?? initialChecks(entries), index) }));
      },
      setAll(key, entries, on) {
        update(key, (state) => ({ ...state, checks: on ? checkAll(entries) : checkNone(entries) }));
      },
      showAll(key) {
        update(key, (state) => ({ ...state, showAll: true }));
      },
      uncheck(key, entries, indices) {
        update(key, (state) => {
          const checks = (state.checks ?? initialChecks(entries)).slice();
          for (const index of indices) checks[index] = false;
          return { ...state, checks };
        });
      },
    };
  }, []);

  // A card whose address left the text forgets its choices, and an answer
  // still on its way for it is dropped.
  const joined = keys.join('\n');
  useEffect(() => {
    const present = new Set(joined === '' ? [] : joined.split('\n'));
    for (const key of pending.current.keys()) if (!present.has(key)) pending.current.delete(key);
    const known = current.current;
    if ([...known.keys()].every((key) => present.has(key))) return;
    current.current = new Map([...known].filter(([key]) => present.has(key)));
    setStates(current.current);
  }, [joined]);

  return { states, actions };
}
