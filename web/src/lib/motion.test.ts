import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DECORATED_ROWS,
  motionChangesIn,
  rowDecorated,
  UNFOCUSED_GRACE_MS,
  watchWindowMotion,
  windowMotion,
  type WindowState,
} from './motion';

const NOW = 1_000_000;
const shown: WindowState = { visible: true, blurredAt: null, reducedMotion: false };

describe('windowMotion', () => {
  it.each<[string, WindowState, 'run' | 'still', number | null]>([
    ['shown and focused', shown, 'run', null],
    ['hidden', { ...shown, visible: false }, 'still', null],
    ['reduced motion asked for', { ...shown, reducedMotion: true }, 'still', null],
    ['blurred a moment ago', { ...shown, blurredAt: NOW - 1 }, 'run', UNFOCUSED_GRACE_MS - 1],
    ['blurred just now', { ...shown, blurredAt: NOW }, 'run', UNFOCUSED_GRACE_MS],
    ['blurred a moment short of the grace', { ...shown, blurredAt: NOW - UNFOCUSED_GRACE_MS + 1 }, 'run', 1],
    ['blurred exactly the grace ago', { ...shown, blurredAt: NOW - UNFOCUSED_GRACE_MS }, 'still', null],
    ['blurred long ago', { ...shown, blurredAt: NOW - 3_600_000 }, 'still', null],
    ['hidden while blurred a moment ago', { ...shown, visible: false, blurredAt: NOW - 1 }, 'still', null],
    ['reduced motion while blurred a moment ago', { ...shown, reducedMotion: true, blurredAt: NOW }, 'still', null],
  ])('%s: %s, changes by itself in %s ms', (_name, state, motion, changesIn) => {
    expect(windowMotion(state, NOW)).toBe(motion);
    expect(motionChangesIn(state, NOW)).toBe(changesIn);
  });
});

describe('rowDecorated', () => {
  it.each<[number | null, boolean]>([
    [0, true],
    [DECORATED_ROWS - 1, true],
    [DECORATED_ROWS, false],
    [15, false],
    [-1, false],
    [null, false],
  ])('rank %s decorated: %s', (rank, decorated) => {
    expect(rowDecorated(rank)).toBe(decorated);
  });
});

// A reduced-motion query the test can flip, with the listeners it was given.
function motionQuery(matches: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches,
    media: '(prefers-reduced-motion: reduce)',
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    listeners,
    flip(next: boolean) {
      query.matches = next;
      for (const listener of listeners) listener({ matches: next } as MediaQueryListEvent);
    },
  };
}

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('watchWindowMotion', () => {
  const root = document.documentElement;
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'visibilityState');
    delete root.dataset.motion;
  });

  function startFocused() {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    return watchWindowMotion(window, root);
  }

  it('stills the decoration the grace after a blur and runs it again at once on focus', () => {
    motionQuery(false);
    const stop = startFocused();
    expect(root.dataset.motion).toBe('run');

    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS - 1);
    expect(root.dataset.motion).toBe('run');
    vi.advanceTimersByTime(1);
    expect(root.dataset.motion).toBe('still');

    window.dispatchEvent(new Event('focus'));
    expect(root.dataset.motion).toBe('run');
    // The focus cancelled nothing it should not have: no timer stills it later.
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS * 2);
    expect(root.dataset.motion).toBe('run');

    stop();
    expect(root.dataset.motion).toBeUndefined();
  });

  it('a focus within the grace keeps the decoration running', () => {
    motionQuery(false);
    const stop = startFocused();
    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS / 2);
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS);
    expect(root.dataset.motion).toBe('run');
    stop();
  });

  it('follows the window being hidden and the motion preference at once', () => {
    const preference = motionQuery(false);
    const stop = startFocused();

    setVisibility('hidden');
    expect(root.dataset.motion).toBe('still');
    setVisibility('visible');
    expect(root.dataset.motion).toBe('run');

    preference.flip(true);
    expect(root.dataset.motion).toBe('still');
    preference.flip(false);
    expect(root.dataset.motion).toBe('run');

    stop();
    expect(preference.listeners.size).toBe(0);
  });

  it('starts still under reduced motion, and counts the grace from the start when unfocused', () => {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    motionQuery(true);
    const stopReduced = watchWindowMotion(window, root);
    expect(root.dataset.motion).toBe('still');
    stopReduced();

    motionQuery(false);
    const stop = watchWindowMotion(window, root);
    expect(root.dataset.motion).toBe('run');
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS);
    expect(root.dataset.motion).toBe('still');
    stop();
  });
});
