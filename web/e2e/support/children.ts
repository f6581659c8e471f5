// Child processes the other support modules start: waiting for one to end,
// running a helper script to completion, and the Python fixture servers of
// tests/fixtures that announce their port on a "PORT <n>" line.
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIXTURES = fileURLToPath(new URL('../../../tests/fixtures/', import.meta.url));

export function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

export function run(program: string, args: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (err += chunk));
    child.once('error', reject);
    child.once('exit', (code, signal) =>
      code === 0
        ? resolve()
        : reject(new Error(`${program} ${args.join(' ')} ended (code ${code}, signal ${signal}):\n${err}`)),
    );
  });
}

// Starts one of the Python fixture servers and waits for its "PORT <n>" line.
// `cleanUp` runs when it fails to start as well as after it has stopped.
export async function startFixtureServer(
  script: string,
  args: string[],
  cleanUp: () => Promise<void>,
): Promise<{ port: number; stop(): Promise<void> }> {
  const child = spawn('python3', [join(FIXTURES, script), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (err += chunk));
  let out = '';
  const stdout = child.stdout!.setEncoding('utf8');
  let port: number;
  try {
    port = await new Promise<number>((resolve, reject) => {
      const onData = (chunk: string) => {
        out += chunk;
        const match = /^PORT (\d+)$/m.exec(out);
        if (match) {
          child.off('exit', onExit);
          resolve(Number(match[1]));
        }
      };
      const onExit = (code: number | null) =>
        reject(new Error(`${script} ended (code ${code}) before its port:\n${err}`));
      stdout.on('data', onData);
      child.once('exit', onExit);
      child.once('error', reject);
    });
  } catch (e) {
    child.kill('SIGKILL');
    await cleanUp();
    throw e;
  }
  stdout.on('data', () => undefined);
  return {
    port,
    async stop() {
      const done = exited(child);
      child.kill('SIGTERM');
      await done;
      await cleanUp();
    },
  };
}
