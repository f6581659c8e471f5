// The real executable in browser mode: `tessaro --serve` on loopback with a
// HOME and data folder of its own, stopped with SIGTERM.
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exited } from './children';

const READY_LINE = /^Tessaro下载器: (http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]+)$/m;

export interface Backend {
  // The address printed for the user, the token in its fragment.
  url: string;
  // http://127.0.0.1:PORT, without a trailing slash.
  origin: string;
  port: number;
  token: string;
  home: string;
  settingsPath: string;
  historyPath: string;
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

export interface BackendOptions {
  // Added to the test's own environment; a variable set to undefined is left
  // out, so a test can take away what the machine happens to have set.
  env?: Record<string, string | undefined>;
  // Turns the backend's command line into the one actually started, e.g. to
  // run it inside a private mount namespace. Whatever it wraps must end up
  // exec'ing the backend, so that SIGTERM and the exit code reach it.
  wrap?: (argv: string[]) => string[];
  // A HOME to use instead of a fresh one, e.g. to start the application again
  // on the data of an earlier run. Whoever made it removes it; stop() leaves it.
  home?: string;
}

// The variables a proxy suggestion can come from. A test that looks at what
// the page suggests takes them away, so the machine's own setup cannot show.
export const NO_PROXY_VARIABLES: Record<string, undefined> = Object.fromEntries(
  ['HTTPS_PROXY', 'https_proxy', 'HTTP_PROXY', 'http_proxy', 'ALL_PROXY', 'all_proxy'].map(
    (name) => [name, undefined],
  ),
);

// Starts `tessaro --serve --port 0` with a HOME and data folder of its own, so
// nothing of the user's is read or written, and waits for the address line.
export async function startBackend(options: BackendOptions = {}): Promise<Backend> {
  const bin = backendBinary();
  const home = options.home ?? (await mkdtemp(join(tmpdir(), 'tessaro-e2e-')));
  const dataHome = join(home, 'data');
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries({
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dataHome,
    ...options.env,
  }))
    if (value !== undefined) env[name] = value;
  const argv = [bin, '--serve', '--port', '0'];
  const [program, ...args] = options.wrap ? options.wrap(argv) : argv;
  const child = spawn(program!, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
    url: `${origin}/#token=${token}`,
    origin,
    port: Number(port),
    token,
    home,
    settingsPath: join(dataHome, 'TessaroDownloader', 'settings.json'),
    historyPath: join(dataHome, 'TessaroDownloader', 'history.json'),
    stderr: () => err,
    async stop() {
      const done = exited(child);
      child.kill('SIGTERM');
      const code = await done;
      if (!options.home) await rm(home, { recursive: true, force: true });
      return code;
    },
  };
}
