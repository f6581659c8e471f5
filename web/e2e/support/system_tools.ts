// The system's own programs as a backend would find them: hiding them from one
// backend in a private mount namespace, and the yt-dlp and ffmpeg processes
// left running.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { join } from 'node:path';

// The places where the backend could find a program of the system's (yt-dlp,
// or a JavaScript runtime, which is looked for in the same folders): the fixed
// folders it searches and every folder of PATH (its home is a fresh temporary
// folder, so the per-user ones hold nothing). Resolved through links, so that
// /bin/yt-dlp and /usr/bin/yt-dlp on a merged /usr count once.
function systemPrograms(names: readonly string[]): string[] {
  const folders = [
    '/opt/homebrew/bin',
    '/usr/local/bin',
    '/opt/local/bin',
    '/usr/bin',
    ...(process.env.PATH ?? '').split(':').filter((dir) => dir !== ''),
  ];
  const found = new Set<string>();
  for (const folder of folders) {
    for (const name of names) {
      const path = join(folder, name);
      try {
        if (statSync(path).isFile()) found.add(realpathSync(path));
      } catch {
        // Not there: nothing to hide.
      }
    }
  }
  return [...found];
}

function shellQuote(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

// Why the system's yt-dlp cannot be hidden on this machine, or null when it
// can: that takes a private mount namespace, so root (or an unprivileged user
// namespace) and the unshare tool.
export function cannotHideSystemYtDlp(): string | null {
  const probe = spawnSync('unshare', ['--mount', '--propagation', 'private', 'true'], {
    encoding: 'utf8',
  });
  if (probe.error) return `unshare is not available: ${probe.error.message}`;
  if (probe.status !== 0) return `no private mount namespace here: ${probe.stderr.trim()}`;
  return null;
}

// A `wrap` for startBackend that runs the backend in a private mount
// namespace in which every program of the system named in `names` reads as
// /dev/null: not a regular file, so the backend's search passes it over,
// while the rest of the machine, other tests included, still sees the real one.
export function hidingSystemPrograms(names: readonly string[]): (argv: string[]) => string[] {
  const hidden = systemPrograms(names);
  const mounts = hidden.map((path) => `mount --bind /dev/null ${shellQuote(path)}`);
  const script = [...mounts, 'exec "$@"'].join(' && ');
  return (argv) => [
    'unshare', '--mount', '--propagation', 'private', 'sh', '-c', script, 'tessaro-hidden', ...argv,
  ];
}

export function hidingSystemYtDlp(): (argv: string[]) => string[] {
  return hidingSystemPrograms(['yt-dlp']);
}

// Command lines of yt-dlp and ffmpeg processes that mention any of `marks`.
export function toolProcesses(marks: string[]): string[] {
  const found: string[] = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    let line: string;
    try {
      line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
    } catch {
      continue; // ended while we looked
    }
    if (/yt-dlp|ffmpeg/.test(line) && marks.some((m) => line.includes(m)))
      found.push(`${pid}: ${line}`);
  }
  return found;
}

// A process killed with SIGKILL can linger in the table for a moment after
// its parent has learnt that it ended; a survivor is still there long after.
export async function leftoverTools(marks: string[]): Promise<string[]> {
  for (let tries = 0; tries < 30; tries++) {
    if (toolProcesses(marks).length === 0) return [];
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return toolProcesses(marks);
}
