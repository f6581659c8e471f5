// The page's only road to the backend. Two transports exist: inside the
// native window the page comes from the custom scheme tessaro:// and commands
// go to the shell's ipc:// scheme while events are pushed by the shell through
// a global function; in a normal browser (`tessaro --serve`) commands are
// POSTed to /ipc/<command> on the loopback server and events arrive over one
// server-sent-event stream. Everything above this file sees one interface
// whose failures are always the backend's message as a plain string.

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
type EventSourceCtor = new (url: string) => EventSource;

export interface BridgeEnv {
  protocol: string;
  fetch: FetchFn;
  // Only the browser transport needs these two.
  EventSource?: EventSourceCtor;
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
      const text = await res.text();
      if (res.status === 200) return parseResult<T>(text);
      // The shell answers a failed command with the message as plain text.
      throw text || statusLine(res);
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      return registry.add(event, handler as EventHandler);
    },
    onReconnect: () => () => undefined,
  };
}

function browserBridge(env: BridgeEnv): Bridge {
  let source: EventSource | null = null;
  const reconnects = new Set<() => void>();
  // One stream serves every listener; it is opened with the first one so a
  // page that never listens never holds a connection.
  const stream = (): EventSource => {
    if (!source) {
      const Ctor = env.EventSource;
      if (!Ctor) throw '此浏览器不支持服务器推送事件';
      source = new Ctor('/events');
      // EventSource reconnects by itself after a dropped connection and says
      // so only through another "open"; the first one is the initial connect.
      let opened = false;
      source.addEventListener('open', () => {
        if (opened) for (const handler of [...reconnects]) handler();
        opened = true;
      });
    }
    return source;
  };

  return {
    async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      const res = await post(env.fetch, `/ipc/${command}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
      });
      const text = await res.text();
      if (res.status === 200) return parseResult<T>(text);
      let message: unknown;
      try {
        message = (JSON.parse(text) as { error?: unknown } | null)?.error;
      } catch {
        message = undefined;
      }
      throw typeof message === 'string' ? message : statusLine(res);
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      const es = stream();
      const onMessage = (e: Event) => {
        let payload: T;
        try {
          payload = JSON.parse((e as MessageEvent<string>).data) as T;
        } catch {
          console.error(`malformed ${event} event dropped`);
          return;
        }
        handler(payload);
      };
      es.addEventListener(event, onMessage);
      return () => es.removeEventListener(event, onMessage);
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

// Chosen once, when the page starts. fetch is looked up at each call rather
// than captured, so a replacement installed later (a test stub) still applies.
const defaultBridge: Bridge = createBridge({
  protocol: typeof location === 'undefined' ? '' : location.protocol,
  fetch: (input, init) => globalThis.fetch(input, init),
  EventSource: typeof EventSource === 'undefined' ? undefined : EventSource,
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
