// Collects items that arrive faster than the screen can show them and hands
// them over in arrival order, all at once, just before the next frame is
// painted. Sixteen downloads at a hundred progress lines a second each would
// otherwise cost sixteen hundred store updates and renders a second; this way
// the page does at most one per frame and still sees every item.
//
// A hidden window gets no animation frames (browsers stop them for background
// tabs), so a timer flushes as well: whichever comes first wins. Without it a
// window left in the background for an hour would hold every event of that
// hour in memory and apply them all at once when shown again.

export interface FrameScheduler {
  requestFrame(callback: () => void): () => void;
  setTimer(callback: () => void, ms: number): () => void;
}

export interface FrameQueue<T> {
  push(item: T): void;
  // Hands over whatever is waiting now, e.g. before the owner goes away.
  flush(): void;
  // Drops whatever is waiting and stops the pending flush.
  dispose(): void;
}

// Long enough that a visible window always flushes on its frame first, short
// enough that a hidden one stays current for whoever looks at it next.
export const FALLBACK_MS = 100;

export const browserScheduler: FrameScheduler = {
  requestFrame(callback) {
    if (typeof requestAnimationFrame !== 'function') return () => undefined;
    const handle = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(handle);
  },
  setTimer(callback, ms) {
    const handle = setTimeout(callback, ms);
    return () => clearTimeout(handle);
  },
};

export function createFrameQueue<T>(
  deliver: (items: T[]) => void,
  scheduler: FrameScheduler = browserScheduler,
): FrameQueue<T> {
  let waiting: T[] = [];
  let cancels: (() => void)[] = [];

  const unschedule = () => {
    for (const cancel of cancels) cancel();
    cancels = [];
  };

  const flush = () => {
    unschedule();
    if (waiting.length === 0) return;
    const items = waiting;
    waiting = [];
    deliver(items);
  };

  return {
    push(item) {
      waiting.push(item);
      if (cancels.length > 0) return;
      cancels = [scheduler.requestFrame(flush), scheduler.setTimer(flush, FALLBACK_MS)];
    },
    flush,
    dispose() {
      unschedule();
      waiting = [];
    },
  };
}
