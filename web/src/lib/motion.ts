// Whether the page's endless decoration runs: the shine on running bars, the
// travelling indeterminate bar, the loading shimmer and the spinners. On a
// machine without a GPU every running one of them makes the window composite
// a new frame again and again, so they run only while someone can enjoy them:
// the window is shown, has the focus (or lost it only a moment ago), and the
// person has not asked the system for less motion. The progress itself is not
// decoration and moves regardless.
//
// The decision is pure so it can be checked as a table; `watchWindowMotion`
// applies it as one attribute on the document's root, which the style sheet
// reads, so no component draws again when the window loses the focus.

// How long an unfocused but visible window keeps its decoration: long enough
// that glancing at another window and back changes nothing.
export const UNFOCUSED_GRACE_MS = 10_000;

// Only the first few rows with a bar carry the moving shine; the rest keep
// their fill and colours without it.
export const DECORATED_ROWS = 3;

export type Motion = 'run' | 'still';

export interface WindowState {
  visible: boolean;
  // When the window lost the focus, or null while it has it.
  blurredAt: number | null;
  reducedMotion: boolean;
}

export function windowMotion(state: WindowState, now: number): Motion {
  if (!state.visible || state.reducedMotion) return 'still';
  if (state.blurredAt !== null && now - state.blurredAt >= UNFOCUSED_GRACE_MS) return 'still';
  return 'run';
}

// How long until the answer changes with nothing but time passing, or null
// when only an event can change it.
export function motionChangesIn(state: WindowState, now: number): number | null {
  if (windowMotion(state, now) === 'still' || state.blurredAt === null) return null;
  return Math.max(0, state.blurredAt + UNFOCUSED_GRACE_MS - now);
}

// `rank` is a row's place among the rows that show a bar, counted from the
// top of the list; a row without one has nothing to decorate.
export function rowDecorated(rank: number | null): boolean {
  return rank !== null && rank >= 0 && rank < DECORATED_ROWS;
}

const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

export interface MotionClock {
  now(): number;
  setTimer(callback: () => void, ms: number): () => void;
}

const systemClock: MotionClock = {
  now: () => Date.now(),
  setTimer(callback, ms) {
    const handle = setTimeout(callback, ms);
    return () => clearTimeout(handle);
  },
};

// Keeps `data-motion` on `root` current from the window's visibility, focus
// and motion preference until the returned function is called, which removes
// the attribute again.
export function watchWindowMotion(win: Window, root: HTMLElement, clock: MotionClock = systemClock): () => void {
  const doc = win.document;
  const query = typeof win.matchMedia === 'function' ? win.matchMedia(REDUCED_MOTION_QUERY) : null;
  const state: WindowState = {
    visible: doc.visibilityState !== 'hidden',
    blurredAt: doc.hasFocus() ? null : clock.now(),
    reducedMotion: query?.matches ?? false,
  };
  let cancelTimer: (() => void) | null = null;

  const apply = () => {
    cancelTimer?.();
    cancelTimer = null;
    const now = clock.now();
    const motion = windowMotion(state, now);
    // Written only when it changes, so the style is not recalculated for
    // nothing on every focus change. The console line lets a benchmark of the
    // native window, which copies the console to its log in its debug mode,
    // wait for the change instead of guessing when it happened.
    if (root.dataset.motion !== motion) {
      root.dataset.motion = motion;
      console.debug(`decoration ${motion}`);
    }
    const wait = motionChangesIn(state, now);
    if (wait !== null) cancelTimer = clock.setTimer(apply, wait);
  };

  const onVisibility = () => {
    state.visible = doc.visibilityState !== 'hidden';
    apply();
  };
  const onBlur = () => {
    if (state.blurredAt === null) state.blurredAt = clock.now();
    apply();
  };
  const onFocus = () => {
    state.blurredAt = null;
    apply();
  };
  const onPreference = (event: MediaQueryListEvent) => {
    state.reducedMotion = event.matches;
    apply();
  };

  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('blur', onBlur);
  win.addEventListener('focus', onFocus);
  query?.addEventListener('change', onPreference);
  apply();

  return () => {
    cancelTimer?.();
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('blur', onBlur);
    win.removeEventListener('focus', onFocus);
    query?.removeEventListener('change', onPreference);
    delete root.dataset.motion;
  };
}
