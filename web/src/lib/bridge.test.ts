import { describe, expect, it, vi } from 'vitest';
import { createBridge, type NativeEventHub } from './bridge';

const NATIVE = 'tessaro:';
const BROWSER = 'http:';

function answer(status: number, body: string, statusText = '') {
  return vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status, statusText }));
}

function bridgeWith(protocol: string, fetch: ReturnType<typeof answer>) {
  return createBridge({ protocol, fetch, global: {} });
}

describe('invoke', () => {
  it.each([
    { protocol: NATIVE, status: 200, body: '{"installed":true,"version":"2025.01.01"}', result: { installed: true, version: '2025.01.01' } },
    { protocol: BROWSER, status: 200, body: '{"installed":true,"version":"2025.01.01"}', result: { installed: true, version: '2025.01.01' } },
    { protocol: NATIVE, status: 200, body: 'null', result: null },
    { protocol: BROWSER, status: 200, body: '', result: null },
    { protocol: BROWSER, status: 200, body: '[]', result: [] },
  ])('$protocol: $status $body resolves with the JSON', async ({ protocol, status, body, result }) => {
    await expect(bridgeWith(protocol, answer(status, body)).invoke('check_ytdlp')).resolves.toEqual(result);
  });

  it.each([
    // The browser transport wraps the message in {"error": …}.
    { protocol: BROWSER, status: 400, body: '{"error":"下载目录不可写"}', statusText: 'Bad Request', message: '下载目录不可写' },
    // Anything else from the loopback server falls back to the status text.
    { protocol: BROWSER, status: 502, body: '<html>gateway</html>', statusText: 'Bad Gateway', message: 'Bad Gateway' },
    { protocol: BROWSER, status: 500, body: '{"detail":"x"}', statusText: 'Internal Server Error', message: 'Internal Server Error' },
    { protocol: BROWSER, status: 500, body: '', statusText: '', message: 'HTTP 500' },
    // The native transport's error body is the message itself, even if it looks like JSON.
    { protocol: NATIVE, status: 400, body: '无法解析该链接', statusText: 'Bad Request', message: '无法解析该链接' },
    { protocol: NATIVE, status: 500, body: '{"error":"x"}', statusText: '', message: '{"error":"x"}' },
    { protocol: NATIVE, status: 404, body: '', statusText: 'Not Found', message: 'Not Found' },
  ])('$protocol: $status $body rejects with "$message"', async ({ protocol, status, body, statusText, message }) => {
    const rejection = await bridgeWith(protocol, answer(status, body, statusText))
      .invoke('probe_url', { url: 'x' })
      .then(
        () => 'resolved',
        (err: unknown) => err,
      );
    expect(rejection).toBe(message);
  });

  it.each([NATIVE, BROWSER])('%s: a 200 answer that is not JSON rejects with a string', async (protocol) => {
    const err = await bridgeWith(protocol, answer(200, '<html>')).invoke('list_tasks').catch((e: unknown) => e);
    expect(typeof err).toBe('string');
  });

  it.each([NATIVE, BROWSER])('%s: an unreachable backend rejects with a string, not an Error', async (protocol) => {
    const fetch = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    const err = await createBridge({ protocol, fetch, global: {} })
      .invoke('list_tasks')
      .catch((e: unknown) => e);
    expect(typeof err).toBe('string');
    expect(err).toContain('Failed to fetch');
  });

  it('native: posts the arguments as JSON to ipc://localhost/<command>', async () => {
    const fetch = answer(200, 'null');
    await bridgeWith(NATIVE, fetch).invoke('cancel_download', { taskId: 'abc' });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('ipc://localhost/cancel_download');
    expect(init?.method).toBe('POST');
    expect(JSON.parse(init?.body as string)).toEqual({ taskId: 'abc' });
    expect(new Headers(init?.headers).get('Content-Type')).toBe('application/json');
  });

  it('browser: posts the arguments to /ipc/<command> with same-origin credentials', async () => {
    const fetch = answer(200, 'null');
    await bridgeWith(BROWSER, fetch).invoke('list_tasks');
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('/ipc/list_tasks');
    expect(init?.method).toBe('POST');
    expect(init?.credentials).toBe('same-origin');
    // A command without arguments still sends an object, which the backend expects.
    expect(JSON.parse(init?.body as string)).toEqual({});
    expect(new Headers(init?.headers).get('Content-Type')).toBe('application/json');
  });
});

describe('native events', () => {
  it('emit from window.__TESSARO__ reaches every listener of that name only', async () => {
    const global: { __TESSARO__?: NativeEventHub } = {};
    const bridge = createBridge({ protocol: NATIVE, fetch: answer(200, 'null'), global });
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const unlistenFirst = await bridge.listen('download://progress', first);
    await bridge.listen('download://progress', second);
    await bridge.listen('install://progress', other);

    const payload = { task_id: 't1', percent: 12.5 };
    global.__TESSARO__!.emit('download://progress', payload);
    expect(first).toHaveBeenCalledWith(payload);
    expect(second).toHaveBeenCalledWith(payload);
    expect(other).not.toHaveBeenCalled();

    unlistenFirst();
    global.__TESSARO__!.emit('download://progress', { task_id: 't1', percent: 50 });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('one failing listener does not keep the event from the others', async () => {
    const global: { __TESSARO__?: NativeEventHub } = {};
    const bridge = createBridge({ protocol: NATIVE, fetch: answer(200, 'null'), global });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    await bridge.listen('install://progress', () => {
      throw new Error('boom');
    });
    await bridge.listen('install://progress', after);
    global.__TESSARO__!.emit('install://progress', { percent: 3 });
    expect(after).toHaveBeenCalledWith({ percent: 3 });
  });

  it('keeps handed-over links that come before anyone listens for the listener that stays', async () => {
    vi.useFakeTimers();
    try {
      const global: { __TESSARO__?: NativeEventHub } = {};
      const bridge = createBridge({ protocol: NATIVE, fetch: answer(200, 'null'), global });
      const progress = vi.fn();
      global.__TESSARO__!.emit('app://open-urls', { urls: ['https://x.test/1'] });
      global.__TESSARO__!.emit('app://open-urls', { urls: ['https://x.test/2'] });
      // Progress is not kept: the next event says all that matters.
      global.__TESSARO__!.emit('download://progress', { task_id: 't1' });
      await bridge.listen('download://progress', progress);

      // A listener that leaves in the same turn (a trial mount) gets nothing.
      const trial = vi.fn();
      const unlistenTrial = await bridge.listen('app://open-urls', trial);
      unlistenTrial();
      const stays = vi.fn();
      await bridge.listen('app://open-urls', stays);
      expect(stays).not.toHaveBeenCalled();
      await vi.runAllTimersAsync();
      expect(trial).not.toHaveBeenCalled();
      expect(stays.mock.calls).toEqual([[{ urls: ['https://x.test/1'] }], [{ urls: ['https://x.test/2'] }]]);
      expect(progress).not.toHaveBeenCalled();

      // Delivered once: a later listener does not get them again, and new
      // ones reach the listeners at once.
      const later = vi.fn();
      await bridge.listen('app://open-urls', later);
      await vi.runAllTimersAsync();
      expect(later).not.toHaveBeenCalled();
      global.__TESSARO__!.emit('app://open-urls', { urls: ['https://x.test/3'] });
      expect(stays).toHaveBeenLastCalledWith({ urls: ['https://x.test/3'] });
      expect(later).toHaveBeenCalledWith({ urls: ['https://x.test/3'] });
    } finally {
      vi.useRealTimers();
    }
  });
});

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  private target = new EventTarget();
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(name: string, fn: EventListener) {
    this.target.addEventListener(name, fn);
  }
  removeEventListener(name: string, fn: EventListener) {
    this.target.removeEventListener(name, fn);
  }
  send(name: string, data: string) {
    this.target.dispatchEvent(new MessageEvent(name, { data }));
  }
  open() {
    this.target.dispatchEvent(new Event('open'));
  }
}

describe('browser events', () => {
  it('shares one /events stream; unsubscribing one listener stops only it', async () => {
    FakeEventSource.instances = [];
    const bridge = createBridge({
      protocol: BROWSER,
      fetch: answer(200, 'null'),
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await bridge.listen('download://progress', first);
    await bridge.listen('download://progress', second);

    expect(FakeEventSource.instances).toHaveLength(1);
    const stream = FakeEventSource.instances[0]!;
    expect(stream.url).toBe('/events');

    stream.send('download://progress', '{"task_id":"t1","percent":40}');
    expect(first).toHaveBeenCalledWith({ task_id: 't1', percent: 40 });
    expect(second).toHaveBeenCalledWith({ task_id: 't1', percent: 40 });

    unlistenFirst();
    stream.send('download://progress', '{"task_id":"t1","percent":60}');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith({ task_id: 't1', percent: 60 });

    stream.send('install://progress', '{"percent":1}');
    expect(second).toHaveBeenCalledTimes(2);
  });
});

describe('reconnects', () => {
  it('browser: every open after the first one tells the reconnect listeners', async () => {
    FakeEventSource.instances = [];
    const bridge = createBridge({
      protocol: BROWSER,
      fetch: answer(200, 'null'),
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    const reconnected = vi.fn();
    const stop = bridge.onReconnect(reconnected);
    await bridge.listen('download://progress', () => undefined);
    const stream = FakeEventSource.instances[0]!;

    stream.open();
    expect(reconnected).not.toHaveBeenCalled();
    stream.open();
    stream.open();
    expect(reconnected).toHaveBeenCalledTimes(2);

    stop();
    stream.open();
    expect(reconnected).toHaveBeenCalledTimes(2);
  });
});
