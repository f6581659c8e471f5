// The native window end to end: the real executable opens its GTK window with
// the embedded page on a virtual display, and Debian's WebKitWebDriver drives
// that very window over the W3C WebDriver protocol, spoken here with plain
// fetch. The download runs Debian's yt-dlp against the loopback media server.
// Everything is found and pressed as a person would: the text area by its
// label, the card and the stream's row by their names, the button by its text.
//
// Runs when TESSARO_BIN is set and the machine has WebKitWebDriver, xvfb-run
// and dbus-run-session; each test starts its own display and session bus.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { DownloadRequest, HistoryItem, ProgressUpdate } from '../src/lib/types';
import { NO_PROXY_VARIABLES, makeMedia, startMediaServer, type MediaServer } from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/release/artifacts/', import.meta.url));
const PRODUCT = 'Tessaro下载器';
// A probe and a small download each start Debian's yt-dlp, a Python program
// that takes seconds to start on a busy machine.
const TOOL_MS = 45_000;
// The window, its web process and the session are up within a few seconds;
// this only guards against a hang.
const START_MS = 30_000;
// Progress lines per fake download, and the downloads run at once.
const LINES = 1000;
const TASKS = [0, 1, 2];

function missingTools(): string | null {
  if (!process.env.TESSARO_BIN) return 'TESSARO_BIN is not set';
  for (const tool of ['WebKitWebDriver', 'xvfb-run', 'dbus-run-session']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  }
  return null;
}
const skipReason = missingTools();
if (skipReason) console.info(`native window tests skipped: ${skipReason}`);

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// --- the driver and its display ---------------------------------------------

interface Driver {
  // http://127.0.0.1:PORT of WebKitWebDriver.
  origin: string;
  // What the driver, and the program it started, wrote so far.
  output(): string;
  stop(): Promise<void>;
}

function ended(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

// Starts WebKitWebDriver on a loopback port inside a virtual display with a
// session bus of its own. By default the driver starts the program itself for
// each session, with this environment, so the program's home and log settings
// are given here. With `beside`, that command line is started next to the
// driver instead, on the same display, and the driver connects to it once a
// session is asked for. The program's output joins the driver's.
async function startDriver(env: Record<string, string>, beside?: string[]): Promise<Driver> {
  const port = await freePort();
  let command = ['WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
  if (beside) {
    // WebKit opens its inspector server, the driver's way in, at this
    // address when the variable is set.
    const inspector = `127.0.0.1:${await freePort()}`;
    env = { ...env, WEBKIT_INSPECTOR_SERVER: inspector };
    command = ['sh', '-c', 't=$1; shift; "$@" & exec WebKitWebDriver --port="$0" --host=127.0.0.1 --target="$t"',
      String(port), inspector, ...beside];
  }
  // A process group of its own, so that stopping reaches the display, the bus,
  // the driver, the program and its web processes together.
  const child = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', 'dbus-run-session', '--', ...command],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout!.setEncoding('utf8').on('data', (chunk: string) => (output += chunk));
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (output += chunk));
  const origin = `http://127.0.0.1:${port}`;
  const stop = async () => {
    const done = ended(child);
    const signal = (name: NodeJS.Signals) => {
      try {
        process.kill(-child.pid!, name);
      } catch {
        // The whole group is gone already.
      }
    };
    signal('SIGTERM');
    const late = setTimeout(() => signal('SIGKILL'), 10_000);
    await done;
    clearTimeout(late);
    // The group's last members may outlive its leader for a moment.
    signal('SIGKILL');
  };
  for (const started = Date.now(); Date.now() - started < START_MS; await sleep(100)) {
    if (child.exitCode !== null) break;
    const ready = await fetch(`${origin}/status`)
      .then(async (res) => ((await res.json()) as { value: { ready: boolean } }).value.ready)
      .catch(() => false);
    if (ready) return { origin, output: () => output, stop };
  }
  await stop();
  throw new Error(`WebKitWebDriver did not become ready on ${origin}:\n${output}`);
}

// --- a WebDriver session, spoken with fetch ----------------------------------

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

async function send<T>(url: string, method: string, body?: unknown): Promise<T> {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = (await res.json()) as { value: T & { error?: string; message?: string } };
  if (!res.ok) throw new WebDriverError(value.error ?? `HTTP ${res.status}`, value.message ?? '');
  return value;
}

// The driver compares the browser name with the one the program gives itself
// when a session starts. Without `args` it starts nothing and takes over the
// program it was pointed at.
function capabilities(args?: string[]) {
  const options = args ? { 'webkitgtk:browserOptions': { binary: process.env.TESSARO_BIN, args } } : {};
  return { capabilities: { alwaysMatch: { browserName: PRODUCT, ...options } } };
}

class Session {
  private constructor(
    private readonly base: string,
    readonly browserName: string,
  ) {}

  static async start(driver: Driver, args?: string[]): Promise<Session> {
    const created = await send<{ sessionId: string; capabilities: { browserName: string } }>(
      `${driver.origin}/session`, 'POST', capabilities(args));
    return new Session(`${driver.origin}/session/${created.sessionId}`, created.capabilities.browserName);
  }

  call<T>(method: string, path: string, body?: unknown): Promise<T> {
    return send<T>(`${this.base}${path}`, method, body);
  }

  title(): Promise<string> {
    return this.call('GET', '/title');
  }

  // The element the XPath names, or null when there is none.
  async find(xpath: string): Promise<string | null> {
    try {
      const found = await this.call<Record<string, string>>('POST', '/element', {
        using: 'xpath',
        value: xpath,
      });
      return found[ELEMENT] ?? null;
    } catch (e) {
      if (e instanceof WebDriverError && e.error === 'no such element') return null;
      throw e;
    }
  }

  // Waits until the XPath names an element that is shown; says what was
  // awaited when it does not come.
  async waitFor(xpath: string, what: string, timeoutMs = 30_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const element = await this.find(xpath);
      if (element && (await this.call<boolean>('GET', `/element/${element}/displayed`))) return element;
      if (Date.now() > deadline) throw new Error(`no ${what} within ${timeoutMs} ms (${xpath})`);
      await sleep(200);
    }
  }

  type(element: string, text: string): Promise<void> {
    return this.call('POST', `/element/${element}/value`, { text });
  }

  click(element: string): Promise<void> {
    return this.call('POST', `/element/${element}/click`, {});
  }

  // Runs `body` in the page as the body of an async function of `args`.
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
          .then(done, (e) => done({ failed: String(e) }));`,
      args,
    });
  }

  async screenshot(path: string): Promise<void> {
    const png = await this.call<string>('GET', '/screenshot');
    await mkdir(ARTIFACTS, { recursive: true });
    await writeFile(path, Buffer.from(png, 'base64'));
  }

  async end(): Promise<void> {
    // Ending the session closes its window, which ends the program.
    await this.call('DELETE', '').catch(() => undefined);
  }
}

// XPath text literals for the texts used here, none of which holds a quote.
const literal = (text: string) => `"${text}"`;
const labelled = (tag: string, label: string) => `//${tag}[@aria-label=${literal(label)}]`;
const group = (name: string) => `//*[@role="group" and @aria-label=${literal(name)}]`;
const button = (text: string) => `//button[normalize-space(.)=${literal(text)}]`;
const text = (words: string) => `//*[text()[normalize-space(.)=${literal(words)}]]`;

// --- the tests ----------------------------------------------------------------

let media: string;
let scratch: string | null = null;
let driver: Driver | null = null;
let server: MediaServer | null = null;
let session: Session | null = null;

// A home and runtime folder of its own for the program, so nothing of the
// user's is read or written; the desktop's proxy settings come from GLib's
// in-memory store, so no proxy of this machine's is suggested.
async function programEnvironment(): Promise<{ env: Record<string, string>; home: string }> {
  scratch = await mkdtemp(join(tmpdir(), 'tessaro-native-'));
  const home = join(scratch, 'home');
  const runtime = join(scratch, 'runtime');
  await mkdir(home, { recursive: true });
  await mkdir(runtime, { mode: 0o700 });
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries({
    ...process.env,
    ...NO_PROXY_VARIABLES,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    GSETTINGS_BACKEND: 'memory',
    TESSARO_LOG: 'debug',
    // Debian's yt-dlp and ffmpeg, wherever the test itself was started from.
    PATH: `${process.env.PATH ?? ''}:/usr/bin:/bin`,
  }))
    if (value !== undefined) env[name] = value;
  return { env, home };
}

describe.skipIf(skipReason !== null)('the native window under WebDriver', { timeout: 180_000 }, () => {
  beforeAll(async () => {
    media = await makeMedia();
  });

  afterAll(async () => {
    if (media) await rm(media, { recursive: true, force: true });
  });

  afterEach(async () => {
    await session?.end();
    session = null;
    await driver?.stop();
    driver = null;
    await server?.stop();
    server = null;
    if (scratch) await rm(scratch, { recursive: true, force: true });
    scratch = null;
  });

  it('probes a typed address, downloads it and shows it completed in the stream', async () => {
    const { env, home } = await programEnvironment();
    server = await startMediaServer(media);
    driver = await startDriver(env);
    session = await Session.start(driver, ['--automation']);
    const s = session;
    expect(s.browserName).toBe(PRODUCT);
    expect(await s.title()).toBe(PRODUCT);

    const address = `${server.origin}/clip.mp4`;
    const links = await s.waitFor(labelled('textarea', '链接'), 'text area labelled 链接', START_MS);
    await s.type(links, address);
    // The card carries the title yt-dlp found for the address.
    await s.waitFor(group('clip'), 'parsed card named clip', TOOL_MS);
    await s.waitFor(text('已解析 · 1 个'), 'count of parsed cards');

    await s.click(await s.waitFor(button('下载'), 'download button'));
    await s.waitFor(text('已加入 1 个下载任务'), 'toast for the started download');

    // The file lands in the default download folder under the program's home,
    // and the history on disk records it as completed.
    const downloads = join(home, 'Downloads', 'Tessaro');
    const historyPath = join(home, '.local', 'share', 'TessaroDownloader', 'history.json');
    await expect
      .poll(
        async () =>
          existsSync(historyPath)
            ? (JSON.parse(await readFile(historyPath, 'utf8')) as HistoryItem[])
            : [],
        { timeout: TOOL_MS, interval: 250 },
      )
      .toEqual([
        expect.objectContaining({
          url: address,
          title: 'clip',
          status: 'completed',
          output_path: join(downloads, 'clip.mp4'),
        }),
      ]);
    expect(existsSync(join(downloads, 'clip.mp4'))).toBe(true);

    // The stream's row for it, with its status badge.
    const row = `//section[@aria-label="任务流"]${group('clip')}[.${text('已完成')}]`;
    try {
      await s.waitFor(row, 'completed row for clip in the task stream');
    } catch (e) {
      await s.screenshot(join(ARTIFACTS, 'native-journey-failed.png')).catch(() => undefined);
      throw e;
    }
    await s.screenshot(join(ARTIFACTS, 'native-journey.png'));
  });

  it('hands the page every progress event once and in order', async () => {
    const { env, home } = await programEnvironment();
    // A yt-dlp that writes its progress lines as fast as the pipe takes them,
    // so that many of them come within one frame; each line carries its
    // number as the speed.
    const fake = join(scratch!, 'fake-yt-dlp');
    await writeFile(
      fake,
      `#!/bin/sh
[ "$1" = --version ] && { echo 2024.01.01; exit 0; }
echo "[download] Destination: ${home}/fake.mp4"
i=0
while [ $i -lt ${LINES} ]; do
  printf '[download] %s%% of 10.00MiB at %s.00KiB/s ETA 00:01\n' "$((i / 10)).$((i % 10))" "$i"
  i=$((i + 1))
done
`,
      { mode: 0o755 },
    );
    driver = await startDriver(env);
    session = await Session.start(driver, ['--automation']);
    const s = session;
    await s.waitFor(labelled('textarea', '链接'), 'text area labelled 链接', START_MS);

    // Every event as the page's hub receives it, before the page handles it.
    const seen = await s.run<boolean>(`
      const hub = window.__TESSARO__;
      const emit = hub.emit;
      window.__seen = [];
      hub.emit = (name, payload) => { window.__seen.push([name, payload]); emit(name, payload); };
      const call = async (command, body) => {
        const res = await fetch('ipc://localhost/' + command, { method: 'POST', body: JSON.stringify(body) });
        if (res.status !== 200) throw new Error(command + ': ' + (await res.text()));
        return res.json();
      };
      const settings = await call('get_settings', {});
      await call('save_settings', { settings: { ...settings, ytdlp_path: args[0] } });
      for (const request of args[1]) await call('start_download', { request });
      return true;`,
      fake,
      TASKS.map((i): DownloadRequest => ({
        url: `http://127.0.0.1:9/fake/${i}`,
        title: `fake ${i}`,
        thumbnail: null,
        mode: { kind: 'video', quality: 'best', container: 'mp4' },
        output_dir: join(home, 'Downloads'),
        filename_template: null,
        subtitles: { enabled: false, auto_generated: false, embed: false, languages: [] },
        embed_metadata: false,
        embed_thumbnail: false,
        write_thumbnail: false,
        speed_limit: null,
        proxy: null,
        cookies_from_browser: null,
        playlist_items: null,
        extra_args: [],
      })),
    );
    expect(seen).toBe(true);

    type Seen = [string, ProgressUpdate][];
    const ends = async () =>
      (await s.run<Seen>('return window.__seen;')).filter(([, p]) => p.status === 'completed').length;
    await expect.poll(ends, { timeout: TOOL_MS, interval: 250 }).toBe(TASKS.length);
    const events = await s.run<Seen>('return window.__seen;');
    expect(new Set(events.map(([name]) => name))).toEqual(new Set(['download://progress']));
    const byTask = new Map<string, Seen>();
    for (const event of events) byTask.set(event[1].task_id, [...(byTask.get(event[1].task_id) ?? []), event]);
    expect(byTask.size).toBe(TASKS.length);
    const expected = Array.from({ length: LINES }, (_, i) => `${i}.00KiB/s`);
    for (const updates of byTask.values()) {
      const lines = updates.filter(([, p]) => p.status === 'running' && p.speed !== null);
      expect(lines.map(([, p]) => p.speed)).toEqual(expected);
      expect(updates.at(-1)![1].status).toBe('completed');
    }
  });

  it.each([
    { args: [], outcome: 'session not created' },
    { args: ['--automation'], outcome: 'session started' },
  ])('answers a session asked for on a window started with $args: $outcome', async ({ args, outcome }) => {
    const { env } = await programEnvironment();
    driver = await startDriver(env, [process.env.TESSARO_BIN!, ...args]);
    const d = driver;
    // The window is up with its page before the session is asked for.
    for (const started = Date.now(); !d.output().includes('command get_settings'); await sleep(200)) {
      if (Date.now() - started > START_MS)
        throw new Error(`the window's page never made its first call; output:\n${d.output()}`);
    }
    const answer = await Session.start(d).then(
      (started) => {
        session = started;
        return 'session started';
      },
      (e: unknown) => {
        if (e instanceof WebDriverError) return e.error;
        throw e;
      },
    );
    expect(answer, d.output()).toBe(outcome);
    expect(d.output().includes('automation session')).toBe(outcome === 'session started');
  });

  it.each([
    [['--serve', '--automation']],
    [['--automation', '--serve', '--port', '0']],
  ])('rejects %j as a usage error', (args) => {
    const run = spawnSync(process.env.TESSARO_BIN!, args, { encoding: 'utf8', timeout: 10_000 });
    expect(run.status).toBe(2);
    expect(run.stderr).toContain('usage: tessaro [--automation | --serve [--port N]]');
  });
});
