import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SILENCE_MS,
  createBridge,
  createEventParser,
  retryDelay,
  takeToken,
  type NativeEventHub,
} from './bridge';

const NATIVE = 'tessaro:';
const BROWSER = 'http:';
const TOKEN = '0123456789abcdef0123456789abcdef';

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

  // Both transports speak one wire form, so every answer is read the same way
  // whichever of them carried it.
  const failures = [
    // A failed call carries the person's message in {"error": …}.
    { status: 400, body: '{"error":"下载目录不可写"}', statusText: 'Bad Request', message: '下载目录不可写' },
    { status: 404, body: '{"error":"未知命令: probe_url"}', statusText: 'Not Found', message: '未知命令: probe_url' },
    { status: 401, body: '{"error":"缺少或错误的访问令牌"}', statusText: '', message: '缺少或错误的访问令牌' },
    // Anything else did not come from the backend and falls back to the status text.
    { status: 502, body: '<html>gateway</html>', statusText: 'Bad Gateway', message: 'Bad Gateway' },
    { status: 400, body: '无法解析该链接', statusText: 'Bad Request', message: 'Bad Request' },
    { status: 500, body: '{"detail":"x"}', statusText: 'Internal Server Error', message: 'Internal Server Error' },
    { status: 500, body: '{"error":7}', statusText: '', message: 'HTTP 500' },
    { status: 500, body: '', statusText: '', message: 'HTTP 500' },
    { status: 404, body: '', statusText: 'Not Found', message: 'Not Found' },
  ];
  it.each([NATIVE, BROWSER].flatMap((protocol) => failures.map((c) => ({ protocol, ...c }))))(
    '$protocol: $status $body rejects with "$message"',
    async ({ protocol, status, body, statusText, message }) => {
      const rejection = await bridgeWith(protocol, answer(status, body, statusText))
        .invoke('probe_url', { url: 'x' })
        .then(
          () => 'resolved',
          (err: unknown) => err,
        );
      expect(rejection).toBe(message);
    },
  );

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

  it('browser: posts the arguments to /ipc/<command> with the token and no cookies', async () => {
    const fetch = answer(200, 'null');
    await createBridge({ protocol: BROWSER, fetch, token: TOKEN }).invoke('list_tasks');
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('/ipc/list_tasks');
    expect(init?.method).toBe('POST');
    expect(init?.credentials).toBe('omit');
    expect(new Headers(init?.headers).get('Authorization')).toBe(`Bearer ${TOKEN}`);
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

describe('takeToken', () => {
  const OTHER = 'fedcba9876543210fedcba9876543210';
  it.each([
    { what: 'the fragment brings it', hash: `#token=${TOKEN}`, kept: null, token: TOKEN, cleared: true, stored: TOKEN },
    { what: 'among other parameters', hash: `#x=1&token=${TOKEN}`, kept: null, token: TOKEN, cleared: true, stored: TOKEN },
    { what: 'a new one replaces the kept one', hash: `#token=${TOKEN}`, kept: OTHER, token: TOKEN, cleared: true, stored: TOKEN },
    { what: 'a reload finds the kept one', hash: '', kept: TOKEN, token: TOKEN, cleared: false, stored: TOKEN },
    { what: 'nothing anywhere', hash: '', kept: null, token: null, cleared: false, stored: null },
    { what: 'another fragment is left alone', hash: '#section', kept: null, token: null, cleared: false, stored: null },
    // Not the backend's hex: taken out of the address, never stored or sent.
    { what: 'a malformed token', hash: '#token=abc%0D%0AX-Evil:%201', kept: null, token: null, cleared: true, stored: null },
    { what: 'a malformed token with a kept one', hash: '#token=zz', kept: TOKEN, token: TOKEN, cleared: true, stored: TOKEN },
    { what: 'a malformed kept one', hash: '', kept: 'not a token', token: null, cleared: false, stored: 'not a token' },
  ])('$what', ({ hash, kept, token, cleared, stored }) => {
    const store = new Map<string, string>();
    if (kept !== null) store.set('tessaro_token', kept);
    const clearHash = vi.fn();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(takeToken({ hash, storage, clearHash })).toBe(token);
    expect(clearHash).toHaveBeenCalledTimes(cleared ? 1 : 0);
    expect(store.get('tessaro_token') ?? null).toBe(stored);
  });

  it('keeps the token for this page when storage is refused', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(takeToken({ hash: `#token=${TOKEN}`, storage, clearHash: () => undefined })).toBe(TOKEN);
    expect(takeToken({ hash: '', storage, clearHash: () => undefined })).toBeNull();
    expect(takeToken({ hash: `#token=${TOKEN}`, storage: null, clearHash: () => undefined })).toBe(TOKEN);
  });
});

// One answer of GET /events whose body the test feeds; it breaks off when the
// request is aborted, as a real fetch's does.
function eventStream(init?: RequestInit) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
  });
  init?.signal?.addEventListener('abort', () => {
    try {
      controller.error(new DOMException('aborted', 'AbortError'));
    } catch {
      // Already closed.
    }
  });
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }),
    push: (chunk: string | Uint8Array) => controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk),
    end: () => controller.close(),
    fail: () => controller.error(new TypeError('network error')),
  };
}

type Answer = (init?: RequestInit) => Promise<Response>;

// A fetch for /events that gives the answers in turn and, after the last,
// keeps every later try waiting.
function eventsFetch(answers: Answer[]) {
  let next = 0;
  return vi.fn(async (url: string, init?: RequestInit): Promise<Response> => {
    if (url !== '/events') throw new Error(`unexpected ${url}`);
    const answer = answers[next++];
    return answer ? answer(init) : new Promise<Response>(() => undefined);
  });
}

// Lets the stream's reads and the bridge's reactions to them run.
const settle = () => vi.advanceTimersByTimeAsync(0);

const bytes = (text: string) => new TextEncoder().encode(text);
const DONE = bytes('下载完成');

describe('createEventParser', () => {
  it.each([
    { what: 'one chunk', chunks: ['event: e\ndata: {"n":1}\n\n'], got: [['e', '{"n":1}']] },
    { what: 'split mid-line', chunks: ['event: e\nda', 'ta: {"n"', ':2}\n', '\n'], got: [['e', '{"n":2}']] },
    { what: 'split between CR and LF', chunks: ['event: e\r', '\ndata: 3\r\n\r', '\n'], got: [['e', '3']] },
    { what: 'lone CRs end lines too', chunks: ['event: e\rdata: 4\r\r'], got: [['e', '4']] },
    { what: 'multi-line data', chunks: ['event: e\ndata: [1,\ndata: 2]\n\n'], got: [['e', '[1,\n2]']] },
    { what: 'no name is "message"', chunks: ['data:5\n\n'], got: [['message', '5']] },
    {
      what: 'pings, other fields and an event without data are passed over',
      chunks: [': ping\n\nid: 7\nretry: 10\n\nevent: e\n\nevent: e\nfoo\ndata: 6\n\n'],
      got: [['e', '6']],
    },
    {
      what: 'several events in one chunk and one across many',
      chunks: ['event: e\ndata: 1\n\nevent: message\ndata: 2\n\nevent: e\ndata: ', '3', '4', '5\n', '\n'],
      got: [['e', '1'], ['message', '2'], ['e', '345']],
    },
    { what: 'an event cut off by the end of the text is not given', chunks: ['event: e\ndata: 9\n\nevent: e\ndata: 10\n'], got: [['e', '9']] },
  ])('reads $what', ({ chunks, got }) => {
    const received: [string, string][] = [];
    const parser = createEventParser(({ name, data }) => received.push([name, data]));
    for (const chunk of chunks) parser.push(chunk);
    expect(received).toEqual(got);
  });
});

describe('browser events', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    {
      what: 'every event of a message, in order, each to its own listeners',
      chunks: ['event: batch\ndata: [["e",1],["message",2],["e",{"n":3}]]\n\n'],
      got: [['e', 1], ['message', 2], ['e', { n: 3 }]],
    },
    {
      what: 'a message across chunks, then the next in order',
      chunks: ['event: batch\ndata: [["e",1],["e"', ',2]]\n\nevent: batch\ndata: [["e",3]]\n', '\n'],
      got: [['e', 1], ['e', 2], ['e', 3]],
    },
    {
      what: 'a character split between chunks',
      chunks: [bytes('event: batch\ndata: [["e","'), DONE.slice(0, 4), DONE.slice(4), bytes('"]]\n\n')],
      got: [['e', '下载完成']],
    },
    {
      what: 'a malformed message is dropped, the next still comes',
      chunks: ['event: batch\ndata: [["e",1]\n\nevent: batch\ndata: {"e":2}\n\nevent: batch\ndata: [["e",3]]\n\n'],
      got: [['e', 3]],
    },
    {
      what: 'entries that are not [name, payload] pairs are passed over',
      chunks: ['event: batch\ndata: [["e",1],"e",[2,3],["e"],["e",4,5],[null,6],["e",null]]\n\n'],
      got: [['e', 1], ['e', null]],
    },
    {
      what: 'a message of another name is dropped',
      chunks: ['event: e\ndata: 5\n\ndata: [["e",6]]\n\nevent: batch\ndata: [["e",7]]\n\n'],
      got: [['e', 7]],
    },
    {
      what: 'a message cut off by the end of the stream is dropped',
      chunks: ['event: batch\ndata: [["e",9]]\n\nevent: batch\ndata: [["e",10]]\n'],
      got: [['e', 9]],
    },
  ])('reads $what', async ({ chunks, got }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let stream!: ReturnType<typeof eventStream>;
    const fetch = eventsFetch([
      async (init) => {
        stream = eventStream(init);
        return stream.response;
      },
    ]);
    const bridge = createBridge({ protocol: BROWSER, fetch, token: TOKEN });
    const received: [string, unknown][] = [];
    await bridge.listen('e', (p) => received.push(['e', p]));
    await bridge.listen('message', (p) => received.push(['message', p]));
    await settle();
    for (const chunk of chunks) stream.push(chunk);
    stream.end();
    // The stream has been read to its end once the bridge tries again.
    await vi.advanceTimersByTimeAsync(retryDelay(1));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(received).toEqual(got);
  });

  it('shares one /events stream that carries the token; unsubscribing one listener stops only it', async () => {
    let stream!: ReturnType<typeof eventStream>;
    const fetch = eventsFetch([
      async (init) => {
        stream = eventStream(init);
        return stream.response;
      },
    ]);
    const bridge = createBridge({ protocol: BROWSER, fetch, token: TOKEN });
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await bridge.listen('download://progress', first);
    await bridge.listen('download://progress', second);
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    const init = fetch.mock.calls[0]![1];
    expect(new Headers(init?.headers).get('Authorization')).toBe(`Bearer ${TOKEN}`);
    expect(init?.credentials).toBe('omit');

    stream.push('event: batch\ndata: [["download://progress",{"task_id":"t1","percent":40}]]\n\n');
    await settle();
    expect(first).toHaveBeenCalledWith({ task_id: 't1', percent: 40 });
    expect(second).toHaveBeenCalledWith({ task_id: 't1', percent: 40 });

    unlistenFirst();
    stream.push('event: batch\ndata: [["download://progress",{"task_id":"t1","percent":60}],["install://progress",{"percent":1}]]\n\n');
    await settle();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenLastCalledWith({ task_id: 't1', percent: 60 });
  });
});

describe('reconnects', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('browser: tries again with a growing pause and tells the reconnect listeners when the stream is back', async () => {
    const streams: ReturnType<typeof eventStream>[] = [];
    const open: Answer = async (init) => {
      const s = eventStream(init);
      streams.push(s);
      return s.response;
    };
    const fetch = eventsFetch([
      open,
      async () => {
        throw new TypeError('Failed to fetch');
      },
      async () => new Response('{"error":"缺少或错误的访问令牌"}', { status: 401 }),
      open,
      open,
    ]);
    const bridge = createBridge({ protocol: BROWSER, fetch, token: TOKEN });
    const reconnected = vi.fn();
    const stop = bridge.onReconnect(reconnected);
    const progress = vi.fn();
    await bridge.listen('download://progress', progress);
    await settle();
    streams[0]!.push('event: batch\ndata: [["download://progress",1]]\n\n');
    await settle();
    expect(progress).toHaveBeenLastCalledWith(1);
    // The first connect is no reconnect.
    expect(reconnected).not.toHaveBeenCalled();

    // Lost; then one try fails outright and one is refused.
    streams[0]!.fail();
    await settle();
    for (const [failures, calls] of [[1, 2], [2, 3], [3, 4]] as const) {
      await vi.advanceTimersByTimeAsync(retryDelay(failures) - 1);
      expect(fetch).toHaveBeenCalledTimes(calls - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(fetch).toHaveBeenCalledTimes(calls);
    }
    expect(retryDelay(1)).toBeLessThan(retryDelay(2));
    expect(retryDelay(2)).toBeLessThan(retryDelay(3));
    expect(retryDelay(100)).toBe(10_000);
    expect(reconnected).toHaveBeenCalledTimes(1);
    streams[1]!.push('event: batch\ndata: [["download://progress",2]]\n\n');
    await settle();
    expect(progress).toHaveBeenLastCalledWith(2);
    for (const [, init] of fetch.mock.calls)
      expect(new Headers(init?.headers).get('Authorization')).toBe(`Bearer ${TOKEN}`);

    // A stream that falls silent is taken for lost; after a good stream
    // the pause starts short again.
    await vi.advanceTimersByTimeAsync(SILENCE_MS);
    await vi.advanceTimersByTimeAsync(retryDelay(1));
    expect(fetch).toHaveBeenCalledTimes(5);
    expect(reconnected).toHaveBeenCalledTimes(2);

    stop();
    streams[2]!.end();
    await vi.advanceTimersByTimeAsync(retryDelay(1));
    expect(fetch).toHaveBeenCalledTimes(6);
    expect(reconnected).toHaveBeenCalledTimes(2);
  });
});
