// What the browser-mode tests share: the real executable serving the page on
// loopback, Debian's Chromium driven through playwright-core, and a second
// loopback server that plays the part of some other site.
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';

const READY_LINE = /^Tessaro下载器: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/m;

export interface Backend {
  // The address printed for the user, token included.
  url: string;
  // http://127.0.0.1:PORT, without a trailing slash.
  origin: string;
  port: number;
  token: string;
  home: string;
  settingsPath: string;
  // Everything the process wrote to stderr so far, for failure messages.
  stderr(): string;
  // Sends SIGTERM and resolves with the exit code (null when a signal killed it).
  stop(): Promise<number | null>;
}

function backendBinary(): string {
  const bin = process.env.TESSARO_BIN;
  if (!bin) {
    throw new Error(
      'TESSARO_BIN is not set: point it at a built tessaro executable, e.g. ' +
        'TESSARO_BIN=../build/release/tessaro npm run e2e',
    );
  }
  try {
    accessSync(bin, constants.X_OK);
  } catch {
    throw new Error(`TESSARO_BIN=${bin} is not an executable file`);
  }
  return bin;
}

function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

// Starts `tessaro --serve --port 0` with a HOME and data folder of its own, so
// nothing of the user's is read or written, and waits for the address line.
export async function startBackend(): Promise<Backend> {
  const bin = backendBinary();
  const home = await mkdtemp(join(tmpdir(), 'tessaro-e2e-'));
  const dataHome = join(home, 'data');
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (err += chunk));
  const stdout = child.stdout!.setEncoding('utf8');

  const ready = await new Promise<RegExpMatchArray>((resolve, reject) => {
    const onData = (chunk: string) => {
      out += chunk;
      const match = READY_LINE.exec(out);
      if (match) {
        child.off('exit', onExit);
        resolve(match);
      }
    };
    const onExit = (code: number | null, signal: NodeJS.Signals | null) =>
      reject(
        new Error(
          `tessaro --serve ended (code ${code}, signal ${signal}) before printing its address\n` +
            `stdout:\n${out}\nstderr:\n${err}`,
        ),
      );
    stdout.on('data', onData);
    child.once('exit', onExit);
    child.once('error', reject);
  });
  // Keep draining, so a chatty backend can never block on a full pipe.
  stdout.on('data', () => undefined);

  const [, origin, port, token] = ready as unknown as [string, string, string, string];
  return {
    url: `${origin}/?token=${token}`,
    origin,
    port: Number(port),
    token,
    home,
    settingsPath: join(dataHome, 'TessaroDownloader', 'settings.json'),
    stderr: () => err,
    async stop() {
      const done = exited(child);
      child.kill('SIGTERM');
      const code = await done;
      await rm(home, { recursive: true, force: true });
      return code;
    },
  };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}

// A 1×1 PNG: an image that would load if nothing stopped the browser.
export const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

export interface OtherSite {
  origin: string;
  port: number;
  // Every path asked for, in order, so a test can tell whether a request that
  // the browser should have blocked still went out.
  hits: string[];
  close(): Promise<void>;
}

// Another origin on loopback: serves the given HTML pages by path, /pixel.png,
// and a small text answer for anything else.
export async function startOtherSite(pages: Record<string, string> = {}): Promise<OtherSite> {
  const hits: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0]!;
    hits.push(path);
    const page = pages[path];
    if (page !== undefined) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    } else if (path === '/pixel.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
      res.end(PIXEL_PNG);
    } else {
      // Open to every origin, so only the page's own policy can stop a read.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      res.end('other site');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    hits,
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((e) => (e ? reject(e) : resolve()));
      }),
  };
}
