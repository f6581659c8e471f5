// A script's view of the backend's bridge: a command caller and a listener for
// its server-sent events, both with the token as a bearer credential.
import type { Backend } from './backend';

// Calls a command the way a script outside the browser does: a POST to
// /ipc/<command> with the token as a bearer credential. The answer's body is
// parsed as JSON (a command's result, or {"error": ...} on failure).
export async function callCommand(
  backend: Backend,
  command: string,
  args: unknown = {},
): Promise<{ status: number; body: unknown }> {
  const res = await fetch(`${backend.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${backend.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new Error(`${command} answered ${res.status} with something that is not JSON: ${text}`);
  }
  return { status: res.status, body };
}

export interface ServerEvent {
  name: string;
  data: unknown;
}

export interface EventListener {
  // Every event received so far, in order.
  events: ServerEvent[];
  // Resolves with the first event, already received or still to come, that
  // matches; rejects after `timeoutMs` with what did arrive, so a failure says
  // how far things got.
  waitFor(match: (e: ServerEvent) => boolean, what: string, timeoutMs?: number): Promise<ServerEvent>;
  close(): void;
}

// Opens GET /events and parses the server-sent events as they come, each
// event of a message on its own and in order. Resolves
// once the answer's head is in: the backend adds a listener before it writes
// the head, so nothing emitted after this resolves can be missed.
export async function listenEvents(backend: Backend): Promise<EventListener> {
  const abort = new AbortController();
  const res = await fetch(`${backend.origin}/events`, {
    headers: { Authorization: `Bearer ${backend.token}` },
    signal: abort.signal,
  });
  if (res.status !== 200 || !res.body) {
    abort.abort();
    throw new Error(`GET /events answered ${res.status}: ${await res.text()}`);
  }
  const events: ServerEvent[] = [];
  let waiters: { match: (e: ServerEvent) => boolean; resolve: (e: ServerEvent) => void }[] = [];
  let ended: string | null = null;
  const deliver = (event: ServerEvent) => {
    events.push(event);
    const ready = waiters.filter((w) => w.match(event));
    waiters = waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve(event);
  };
  const parseBlock = (block: string) => {
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith(':')) continue; // a comment, such as the keep-alive ping
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length === 0) return;
    // The backend sends the events of about a frame as one message, the
    // ordered list of their [name, payload] pairs; any other message is not
    // one of ours.
    if (name !== 'batch') throw new Error(`unexpected ${name} message: ${data.join('\n')}`);
    for (const [event, payload] of JSON.parse(data.join('\n')) as [string, unknown][])
      deliver({ name: event, data: payload });
  };
  void (async () => {
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for await (const chunk of res.body as unknown as AsyncIterable<Uint8Array>) {
        buffer += decoder.decode(chunk, { stream: true }).replaceAll('\r\n', '\n');
        for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
          parseBlock(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
        }
      }
      ended = 'the event stream ended';
    } catch (e) {
      ended = abort.signal.aborted ? 'the listener was closed' : `the event stream broke: ${e}`;
    }
  })();
  return {
    events,
    waitFor(match, what, timeoutMs = 45_000) {
      const seen = events.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise<ServerEvent>((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters = waiters.filter((w) => w.resolve !== done);
          const got = events.map((e) => `${e.name} ${JSON.stringify(e.data)}`).join('\n');
          reject(
            new Error(
              `no event ${what} within ${timeoutMs} ms${ended ? ` (${ended})` : ''}; received:\n${got}`,
            ),
          );
        }, timeoutMs);
        const done = (e: ServerEvent) => {
          clearTimeout(timer);
          resolve(e);
        };
        waiters.push({ match, resolve: done });
      });
    },
    close: () => abort.abort(),
  };
}
