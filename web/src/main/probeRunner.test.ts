import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProbeRunner } from './probeRunner';
import type { VideoInfo } from '../lib/types';
import { videoInfo } from '../test/records';

const A = 'https://a.example.com/v/1';
const B = 'https://b.example.com/v/2';
const C = 'https://c.example.com/v/3';

const infoFor = (url: string): VideoInfo => videoInfo({ id: url, title: `标题 ${url}` });

interface Pending {
  url: string;
  signal: AbortSignal;
  resolve: (info: VideoInfo) => void;
  reject: (reason: unknown) => void;
}

// A probe whose answers the test hands out one by one, so the order of calls
// and the moment each answer lands are both under the test's control.
function setup() {
  const pending: Pending[] = [];
  const probe = vi.fn(
    (url: string, signal: AbortSignal) =>
      new Promise<VideoInfo>((resolve, reject) => pending.push({ url, signal, resolve, reject })),
  );
  const runner = createProbeRunner({ probe, onEntries: () => undefined });
  const states = () => runner.entries().map((e) => `${e.state}:${e.url}`);
  const answer = async (index: number, outcome: 'ok' | unknown = 'ok') => {
    const call = pending[index]!;
    if (outcome === 'ok') call.resolve(infoFor(call.url));
    else call.reject(outcome);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { probe, pending, runner, states, answer };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('createProbeRunner', () => {
  it('waits 600 ms after the last of several quick edits and runs once', async () => {
    const { probe, runner, states } = setup();
    runner.run('https://a.exa', true);
    await vi.advanceTimersByTimeAsync(300);
    runner.run(A, true);
    await vi.advanceTimersByTimeAsync(599);
    expect(probe).not.toHaveBeenCalled();
    expect(states()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(probe.mock.calls.map(([url]) => url)).toEqual([A]);
    expect(states()).toEqual([`loading:${A}`]);
  });

  it('probes one address at a time in text order and fills every card', async () => {
    const { probe, runner, states, answer } = setup();
    runner.run(`${B}\n${A}, ${C}`, true);
    await vi.advanceTimersByTimeAsync(600);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(states()).toEqual([`loading:${B}`, `loading:${A}`, `loading:${C}`]);

    await answer(0);
    expect(probe.mock.calls.map(([url]) => url)).toEqual([B, A]);
    await answer(1, '视频不存在');
    await answer(2);
    expect(states()).toEqual([`ok:${B}`, `error:${A}`, `ok:${C}`]);
    expect(runner.entries()[1]).toEqual({ url: A, state: 'error', error: '视频不存在' });
  });

  it('probes a repeated address at each occurrence and updates both cards together', async () => {
    const { probe, runner, states, answer } = setup();
    runner.run(`${A}\n${A}`, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0);
    expect(states()).toEqual([`ok:${A}`, `ok:${A}`]);
    await answer(1, new Error('第二次失败'));
    expect(probe).toHaveBeenCalledTimes(2);
    expect(states()).toEqual([`error:${A}`, `error:${A}`]);
  });

  it('never probes again an address that already has a result', async () => {
    const { probe, runner, states, answer } = setup();
    runner.run(A, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0, '失败');
    runner.run(`${A}\n${B}`, true);
    await vi.advanceTimersByTimeAsync(600);
    expect(probe.mock.calls.map(([url]) => url)).toEqual([A, B]);
    expect(states()).toEqual([`error:${A}`, `loading:${B}`]);
  });

  it('probes a failed address again after it was removed and typed anew', async () => {
    const { probe, runner, states, answer } = setup();
    runner.run(A, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0, '失败');
    runner.remove(A);
    expect(states()).toEqual([]);
    runner.run('', true);
    runner.run(A, true);
    await vi.advanceTimersByTimeAsync(600);
    expect(probe).toHaveBeenCalledTimes(2);
    expect(states()).toEqual([`loading:${A}`]);
  });

  it('drops the answer of a run that was overtaken and raises its abort signal', async () => {
    const { probe, pending, runner, states, answer } = setup();
    runner.run(`${A}\n${B}`, true);
    await vi.advanceTimersByTimeAsync(600);
    runner.run(`${A}\n${B}\n${C}`, true);
    expect(pending[0]!.signal.aborted).toBe(true);
    await answer(0);
    // The late answer neither fills the card nor moves the old queue on to B.
    expect(states()).toEqual([`loading:${A}`, `loading:${B}`]);
    expect(probe).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(600);
    expect(probe.mock.calls.map(([url]) => url)).toEqual([A, A]);
    expect(states()).toEqual([`loading:${A}`, `loading:${B}`, `loading:${C}`]);
  });

  it('keeps a pending timer from firing once a later edit removed every address', async () => {
    const { probe, runner, states } = setup();
    runner.run(A, true);
    runner.run('只是文字', true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(probe).not.toHaveBeenCalled();
    expect(states()).toEqual([]);
  });

  it.each([
    ['yt-dlp is not present', `${A}`, false],
    ['the text holds no address', 'ftp://example.com/a', true],
  ])('empties the cards at once when %s', async (_name, text, ready) => {
    const { probe, runner, states, answer } = setup();
    runner.run(A, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0);
    runner.run(text, ready);
    expect(states()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  it('keeps the other cards when one address is removed', async () => {
    const { runner, states, answer } = setup();
    runner.run(`${A} ${B} ${A}`, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0);
    await answer(1, '失败');
    await answer(2);
    runner.remove(A);
    expect(states()).toEqual([`error:${B}`]);
  });
});

describe('formats chosen on a card', () => {
  const choice = {
    video: { format_id: '137', ext: 'mp4', has_video: true, has_audio: false },
    audio: null,
  };
  const formatOf = (runner: ReturnType<typeof setup>['runner'], url: string) =>
    runner.entries().map((e) => (e.url === url && e.state === 'ok' ? (e.format ?? null) : undefined)).filter((x) => x !== undefined);

  it('stay with every parsed card of the address through later edits, and go with null', async () => {
    const { runner, answer } = setup();
    runner.run(`${A}\n${A}`, true);
    await vi.advanceTimersByTimeAsync(600);
    // An address typed twice is probed twice.
    await answer(0);
    await answer(1);
    runner.choose(A, choice);
    expect(formatOf(runner, A)).toEqual([choice, choice]);

    runner.run(`${A}\n${A}\n${B}`, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(2);
    expect(formatOf(runner, A)).toEqual([choice, choice]);
    expect(formatOf(runner, B)).toEqual([null]);

    runner.choose(A, null);
    expect(formatOf(runner, A)).toEqual([null, null]);
    expect(runner.entries().every((e) => !('format' in e))).toBe(true);
  });

  it('cannot be set on a card still loading or failed', async () => {
    const { runner, answer, states } = setup();
    runner.run(`${A}\n${B}`, true);
    await vi.advanceTimersByTimeAsync(600);
    await answer(0, '解析失败');
    runner.choose(A, choice);
    runner.choose(B, choice);
    expect(states()).toEqual([`error:${A}`, `loading:${B}`]);
    expect(runner.entries().some((e) => 'format' in e)).toBe(false);
  });
});
