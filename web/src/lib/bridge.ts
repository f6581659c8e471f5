// The page's only road to the backend. Two transports exist: inside the
// native window the page comes from the custom scheme tessaro:// and commands
// go to the shell's ipc:// scheme while events are pushed by the shell through
// a global function; in a normal browser (`tessaro --serve`) commands are
// POSTed to /ipc/<command> on the loopback server and events arrive over one
// server-sent-event stream, both carrying the token as a bearer credential.
// Everything above this file sees one interface whose failures are always the
// backend's message as a plain string.

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  // Called each time the event stream has been lost and is back. Events sent
  // in between are gone, so whoever shows their effects has to read the state
  // again. The native window pushes events into the page itself and never
  // loses them, so there this never fires.
  onReconnect(handler: () => void): Unlisten;
}

// The global that the native shell calls; it evaluates exactly
// `window.__TESSARO__.emit("<event name>", <json payload>)`.
export interface NativeEventHub {
  emit(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    __TESSARO__?: NativeEventHub;
  }
}

type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface BridgeEnv {
  protocol: string;
  fetch: FetchFn;
  // The browser transport's credential for every call and the event stream
  // (see takeToken); null when the page was opened without one.
  token?: string | null;
  // Where the native transport installs `__TESSARO__`.
  global?: { __TESSARO__?: NativeEventHub };
}

export const NATIVE_PROTOCOL = 'tessaro:';

// Shown when the backend cannot be reached at all; the browser's own text
// ("Failed to fetch" and the like) is English and says little to the user.
const UNREACHABLE = '无法连接到后台服务';
const BAD_ANSWER = '后台返回了无法解析的结果';

function describe(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error && err.message) return `${UNREACHABLE}：${err.message}`;
  return UNREACHABLE;
}

async function post(fetchFn: FetchFn, url: string, init: RequestInit): Promise<Response> {
  try {
    return await fetchFn(url, init);
  } catch (err) {
    throw describe(err);
  }
}

// A command that returns nothing may answer with an empty body; that is null.
function parseResult<T>(text: string): T {
  if (text.trim() === '') return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw BAD_ANSWER;
  }
}

function statusLine(res: Response): string {
  return res.statusText || `HTTP ${res.status}`;
}

// Both transports answer the same way: 200 with the command's JSON value, any
// other status with {"error": "<the message for the person>"}. An answer in
// any other shape did not come from the backend's wire (a proxy, a crash
// page), so only its status line is shown.
async function answerOf<T>(res: Response): Promise<T> {
  const text = await res.text();
  if (res.status === 200) return parseResult<T>(text);
  let message: unknown;
  try {
    message = (JSON.parse(text) as { error?: unknown } | null)?.error;
  } catch {
    message = undefined;
  }
  throw typeof message === 'string' ? message : statusLine(res);
}

// Links handed to the program by a later start of it ("tessaro URL…"). The
// shell sends them as soon as the page has loaded, which can be before the
// link box has subscribed; unlike progress, which the next event supersedes,
// a link sent into the void would be lost for good.
const HELD_EVENTS: ReadonlySet<string> = new Set(['app://open-urls']);

// Listeners are kept per registration, not per function, so that the same
// handler subscribed twice is also called twice and each unsubscribe removes
// exactly the one registration it belongs to.
function createRegistry() {
  const byName = new Map<string, Set<EventHandler>>();
  // Held events that came while nobody listened, in arrival order.
  const held = new Map<string, unknown[]>();
  const deliver = (name: string, set: Set<EventHandler>, payload: unknown) => {
    // A copy, so a handler that unsubscribes during dispatch does not skip
    // its neighbours; and one failing handler must not starve the others.
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener of ${name} failed`, err);
      }
    }
  };
  // Handed over in a later task, not at once: a component that subscribes
  // and is torn down again in the same turn (strict mode's trial mount) has
  // let go by then, so only the listener that stays gets them, once.
  const release = (name: string) => {
    setTimeout(() => {
      const set = byName.get(name);
      const waiting = held.get(name);
      if (!set || set.size === 0 || !waiting) return;
      held.delete(name);
      for (const payload of waiting) deliver(name, set, payload);
    }, 0);
  };
  return {
    add(name: string, handler: EventHandler): Unlisten {
      let set = byName.get(name);
      if (!set) {
        set = new Set();
        byName.set(name, set);
      }
      const entry: EventHandler = (payload) => handler(payload);
      set.add(entry);
      if (held.has(name)) release(name);
      return () => {
        set.delete(entry);
      };
    },
    dispatch(name: string, payload: unknown) {
      const set = byName.get(name);
      if (!set || set.size === 0) {
        if (HELD_EVENTS.has(name)) held.set(name, [...(held.get(name) ?? []), payload]);
        return;
      }
      deliver(name, set, payload);
    },
  };
}

function nativeBridge(env: BridgeEnv): Bridge {
  const registry = createRegistry();
  const target = env.global ?? (window as { __TESSARO__?: NativeEventHub });
  target.__TESSARO__ = { emit: (name, payload) => registry.dispatch(name, payload) };

  return {
    async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      const res = await post(env.fetch, `ipc://localhost/${command}`, {
        method: 'POST',
        body: JSON.stringify(args ?? {}),
        headers: { 'Content-Type': 'application/json' },
      });
      return answerOf<T>(res);
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      return registry.add(event, handler as EventHandler);
    },
    onReconnect: () => () => undefined,
  };
}

// Where the browser transport keeps its token: the address's fragment brings
// it (the browser never sends a fragment to any server), and the tab's
// session storage keeps it across reloads once the fragment has been taken
// out of the address bar, so it is not left in the history or a bookmark.
export interface TokenPlace {
  hash: string;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  // Puts the address back without its fragment.
  clearHash(): void;
}

const TOKEN_KEY = 'tessaro_token';
// The backend's token is hex; anything else in the fragment is not ours.
const TOKEN_SHAPE = /^[0-9a-f]{16,128}$/;

export function takeToken(place: TokenPlace): string | null {
  const params = new URLSearchParams(place.hash.replace(/^#/, ''));
  const given = params.get('token');
  if (given !== null) {
    place.clearHash();
    if (TOKEN_SHAPE.test(given)) {
      try {
        place.storage?.setItem(TOKEN_KEY, given);
      } catch {
        // Storage may be refused (a private window's quota); the token still
        // serves this page until it is reloaded.
      }
      return given;
    }
  }
  try {
    const kept = place.storage?.getItem(TOKEN_KEY) ?? null;
    return kept !== null && TOKEN_SHAPE.test(kept) ? kept : null;
  } catch {
    return null;
  }
}

export interface StreamEvent {
  name: string;
  data: string;
}

// The name of the stream's one kind of message. The backend gathers the
// events of about a frame and sends them as one message whose data is their
// ordered list of [name, payload] pairs: at sixteen hundred progress events a
// second, a message each would cost the page more to parse and hand on than
// to draw.
export const BATCH_EVENT = 'batch';

// The events one message carries, in order. The data is parsed once; an entry
// that is not a [name, payload] pair is passed over and the rest still come.
// Null when the data is not a list at all.
export function unpackBatch(data: string): [string, unknown][] | null {
  let list: unknown;
  try {
    list = JSON.parse(data);
  } catch {
    return null;
  }
  if (!Array.isArray(list)) return null;
  const events: [string, unknown][] = [];
  for (const entry of list as unknown[]) {
    if (Array.isArray(entry) && entry.length === 2 && typeof entry[0] === 'string')
      events.push([entry[0], entry[1]]);
  }
  return events;
}

// The server-sent-event framing, fed text as it arrives: a chunk may end
// anywhere, in the middle of a line or between the CR and LF of one line end.
// Lines end in LF, CRLF or CR; an empty line ends an event; "event" names it,
// each "data" line adds a line to its data; comments (the keep-alive pings)
// and other fields are passed over.
export function createEventParser(onEvent: (event: StreamEvent) => void) {
  let pending = '';
  let name = '';
  let data: string[] = [];
  const line = (text: string) => {
    if (text === '') {
      if (data.length > 0) onEvent({ name: name || 'message', data: data.join('\n') });
      name = '';
      data = [];
      return;
    }
    if (text.startsWith(':')) return;
    const colon = text.indexOf(':');
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') name = value;
    else if (field === 'data') data.push(value);
  };
  // Set after a chunk that ended in CR: the line is over at once, and an LF
  // that opens the next chunk is the rest of that line end, not an empty line.
  let afterCR = false;
  // How much of `pending` is known to hold no line end: a message of many
  // events can arrive in many chunks, and each is then searched only once.
  let scanned = 0;
  const LINE_END = /[\r\n]/g;
  return {
    push(text: string) {
      // The decoder hands out nothing for a chunk that holds only part of a
      // character; that must not end the wait for an LF.
      if (text === '') return;
      pending += text;
      if (afterCR && pending.startsWith('\n')) pending = pending.slice(1);
      afterCR = false;
      let start = 0;
      LINE_END.lastIndex = scanned;
      for (let found = LINE_END.exec(pending); found; found = LINE_END.exec(pending)) {
        const end = found.index;
        const crlf = pending[end] === '\r' && pending[end + 1] === '\n';
        afterCR = pending[end] === '\r' && end === pending.length - 1;
        line(pending.slice(start, end));
        start = end + (crlf ? 2 : 1);
        LINE_END.lastIndex = start;
      }
      pending = pending.slice(start);
      scanned = pending.length;
    },
  };
}

// Waits before the next try at the event stream after `failures` tries in a
// row have failed: from half a second, doubling, up to ten seconds.
export function retryDelay(failures: number): number {
  return Math.min(500 * 2 ** Math.max(0, failures - 1), 10_000);
}

// The server pings an idle stream every 15 s; a stream silent for this long
// is taken for lost even if no error says so.
export const SILENCE_MS = 45_000;

function browserBridge(env: BridgeEnv): Bridge {
  const registry = createRegistry();
  const reconnects = new Set<() => void>();
  const auth = (): Record<string, string> =>
    env.token ? { Authorization: `Bearer ${env.token}` } : {};

  // Every event of a message is handed on in order before the next message
  // is read, so a listener that queues them for its frame sees them all.
  const deliver = ({ name, data }: StreamEvent) => {
    const events = name === BATCH_EVENT ? unpackBatch(data) : null;
    if (!events) {
      console.error(`malformed ${name} message dropped`);
      return;
    }
    for (const [event, payload] of events) registry.dispatch(event, payload);
  };

  // Reads one answer of /events to its end, or until it falls silent.
  const read = async (body: ReadableStream<Uint8Array>, abort: AbortController) => {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    const parser = createEventParser(deliver);
    let silence = setTimeout(() => abort.abort(), SILENCE_MS);
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        clearTimeout(silence);
        silence = setTimeout(() => abort.abort(), SILENCE_MS);
        parser.push(decoder.decode(value, { stream: true }));
      }
    } finally {
      clearTimeout(silence);
    }
  };

  // One stream serves every listener; it is opened with the first one so a
  // page that never listens never holds a connection, and it is opened again
  // after every loss. fetch rather than EventSource, because only fetch can
  // send the token in a header.
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    let connected = false;
    let failures = 0;
    const connect = async () => {
      const abort = new AbortController();
      try {
        const res = await env.fetch('/events', {
          headers: { ...auth(), Accept: 'text/event-stream' },
          credentials: 'omit',
          cache: 'no-store',
          signal: abort.signal,
        });
        if (res.status === 200 && res.body) {
          // The backend listens before it answers, so from here on no event
          // is missed; what was sent while the stream was down is gone, and
          // the listeners to a reconnect read the state again.
          if (connected) {
            for (const handler of [...reconnects]) {
              try {
                handler();
              } catch (err) {
                // One failing listener must neither starve the others nor
                // be taken for a broken stream.
                console.error('reconnect listener failed', err);
              }
            }
          }
          connected = true;
          failures = 0;
          await read(res.body, abort);
        } else {
          await res.body?.cancel();
        }
      } catch {
        // A refused or broken stream is tried again below, like one that ended.
      }
      abort.abort();
      failures += 1;
      setTimeout(() => void connect(), retryDelay(failures));
    };
    void connect();
  };

  return {
    async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      const res = await post(env.fetch, `/ipc/${command}`, {
        method: 'POST',
        // No cookie of ours exists, and those of other servers on 127.0.0.1
        // (cookies are not kept apart by port) are none of our business.
        credentials: 'omit',
        headers: { ...auth(), 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
      });
      return answerOf<T>(res);
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      start();
      return registry.add(event, handler as EventHandler);
    },
    onReconnect(handler) {
      const entry = () => handler();
      reconnects.add(entry);
      return () => {
        reconnects.delete(entry);
      };
    },
  };
}

export function createBridge(env: BridgeEnv): Bridge {
  return env.protocol === NATIVE_PROTOCOL ? nativeBridge(env) : browserBridge(env);
}

function sessionStore(): TokenPlace['storage'] {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

// The browser transport's token, taken when the page starts; the native
// window's page needs none and its address is left alone.
function startToken(protocol: string): string | null {
  if (protocol === NATIVE_PROTOCOL || typeof window === 'undefined') return null;
  return takeToken({
    hash: window.location.hash,
    storage: sessionStore(),
    clearHash: () =>
      window.history.replaceState(
        window.history.state,
        '',
        window.location.pathname + window.location.search,
      ),
  });
}

const startProtocol = typeof location === 'undefined' ? '' : location.protocol;

// Chosen once, when the page starts. fetch is looked up at each call rather
// than captured, so a replacement installed later (a test stub) still applies.
const defaultBridge: Bridge = createBridge({
  protocol: startProtocol,
  fetch: (input, init) => globalThis.fetch(input, init),
  token: startToken(startProtocol),
  global: typeof window === 'undefined' ? {} : window,
});

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return defaultBridge.invoke<T>(command, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return defaultBridge.listen<T>(event, handler);
}

export function onReconnect(handler: () => void): Unlisten {
  return defaultBridge.onReconnect(handler);
}
