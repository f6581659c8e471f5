import { describe, expect, it, vi } from 'vitest';
import { createFrameQueue, FALLBACK_MS, type FrameScheduler } from './frameQueue';

// A scheduler the test drives by hand: it fires the frame or the timer when
// told, and records what is still pending.
function manualScheduler() {
  let frame: (() => void) | null = null;
  let timer: (() => void) | null = null;
  const delays: number[] = [];
  const scheduler: FrameScheduler = {
    requestFrame(cb) {
      frame = cb;
      return () => {
        frame = null;
      };
    },
    setTimer(cb, ms) {
      timer = cb;
      delays.push(ms);
      return () => {
        timer = null;
      };
    },
  };
  return {
    scheduler,
    delays,
    frame: () => frame?.(),
    timer: () => timer?.(),
    pending: () => ({ frame: frame !== null, timer: timer !== null }),
  };
}

describe('createFrameQueue', () => {
  it.each([
    ['the next frame', 'frame'],
    ['the fallback timer while no frame comes (a hidden window)', 'timer'],
  ] as const)('hands every item over in arrival order, at once, on %s', (_when, fire) => {
    const clock = manualScheduler();
    const deliver = vi.fn();
    const queue = createFrameQueue<number>(deliver, clock.scheduler);

    for (let i = 1; i <= 5; ++i) queue.push(i);
    expect(deliver).not.toHaveBeenCalled();
    clock[fire]();

    expect(deliver).toHaveBeenCalledTimes(1);
    expect(deliver).toHaveBeenCalledWith([1, 2, 3, 4, 5]);
    // The other way of flushing is called off, so nothing is delivered twice.
    expect(clock.pending()).toEqual({ frame: false, timer: false });
    expect(clock.delays).toEqual([FALLBACK_MS]);
  });

  it('starts a new round after a flush and never delivers an empty one', () => {
    const clock = manualScheduler();
    const deliver = vi.fn();
    const queue = createFrameQueue<string>(deliver, clock.scheduler);

    queue.push('a');
    clock.frame();
    clock.frame();
    queue.push('b');
    queue.push('c');
    clock.timer();

    expect(deliver.mock.calls).toEqual([[['a']], [['b', 'c']]]);
  });

  it('flush hands over at once; dispose drops what waits and stops the round', () => {
    const clock = manualScheduler();
    const deliver = vi.fn();
    const queue = createFrameQueue<number>(deliver, clock.scheduler);

    queue.push(1);
    queue.flush();
    expect(deliver).toHaveBeenCalledWith([1]);

    queue.push(2);
    queue.dispose();
    clock.frame();
    clock.timer();
    expect(deliver).toHaveBeenCalledTimes(1);
  });
});
