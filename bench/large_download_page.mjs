// The application's processor time during one large download with the page
// open and the download's row on screen: browser mode (`tessaro --serve`) in
// Debian's Chromium, the file served from loopback, yt-dlp the system's own.
// The page renders every event it is sent, and the backend serialises and
// writes each one to the page's event stream, so this is the whole cost a
// person pays on the backend's side while watching a download.
//
// Two builds side by side, alternating in each pair (which goes first
// changes from pair to pair), and `cat` draining the same yt-dlp output as
// the floor, once per pair:
//
//   share   the tessaro process's own processor time from the moment the
//           row is on screen to the download's end, over yt-dlp's whole run
//           (the server's reaped children), as the floor's is
//   floor   cat's processor time over yt-dlp's for the very same command line
//
// usage: node --experimental-websocket bench/large_download_page.mjs
//          TESSARO_A TESSARO_B [PAIRS] [MEGABYTES]      (defaults 3 and 1024)
// Works under the temporary folder (needs twice the size free) and removes
// everything after.
import { execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './chromium.mjs';
import { downloadRequest, serveAddress, settingsRecord, tokenOf } from './records.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [aBin, bBin] = process.argv.slice(2, 4).map((p) => resolve(p));
const pairs = Number(process.argv[4] ?? 3);
const megabytes = Number(process.argv[5] ?? 1024);
if (!aBin || !bBin) {
  console.error('usage: large_download_page.mjs TESSARO_A TESSARO_B [PAIRS] [MEGABYTES]');
  process.exit(2);
}
const ytdlp = execFileSync('sh', ['-c', 'command -v yt-dlp'], { encoding: 'utf8' }).trim();
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// utime, stime, cutime and cstime of a process, in seconds. The name field
// may hold spaces, so the fields are counted from its closing parenthesis.
async function times(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const [ut, st, cut, cst] = [11, 12, 13, 14].map((i) => Number(f[i]) / ticks);
  return { self: ut + st, children: cut + cst };
}

async function call(url, command, args = {}) {
  const res = await fetch(`${url.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${tokenOf(url)}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}

function startMediaServer(folder) {
  const server = spawn('python3', [join(here, '..', 'tests', 'fixtures', 'media_server.py'), folder], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((ok, fail) => {
    let out = '';
    server.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      const match = /^PORT (\d+)/m.exec(out);
      if (match) ok({ server, port: Number(match[1]) });
    });
    server.once('exit', (code) => fail(new Error(`the media server ended (${code})`)));
  });
}

const scratch = await mkdtemp(join(tmpdir(), 'tessaro-page-large-'));
const media = join(scratch, 'media');
await mkdir(media);
execFileSync('sh', ['-c', `head -c ${megabytes}M /dev/urandom > "$1"`, 'sh', join(media, 'big.mp4')]);
const { server, port } = await startMediaServer(media);
const address = `http://127.0.0.1:${port}/big.mp4`;
const page = await startBrowser(join(scratch, 'chromium'));

// One download through `bin` with the page connected; answers the shares.
// `ytdlpPath` replaces yt-dlp (the argument recorder's run).
async function run(bin, { ytdlpPath = ytdlp, wait = true } = {}) {
  const home = join(scratch, 'home');
  await rm(home, { recursive: true, force: true });
  const data = join(home, 'data', 'TessaroDownloader');
  await mkdir(data, { recursive: true });
  await mkdir(join(home, 'Downloads'), { recursive: true });
  await writeFile(
    join(data, 'settings.json'),
    JSON.stringify(settingsRecord(home, { ytdlp_path: ytdlpPath })),
  );
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const url = await serveAddress(child);
    await page.goto(url.href);
    await page.waitFor(`document.readyState === 'complete' && !!document.querySelector('main')`);
    const id = await call(url, 'start_download', {
      request: downloadRequest(home, { url: address, title: '大文件', proxy: null }),
    });
    // The page learns of a task started elsewhere by reading the list again.
    await page.reload();
    await page.waitFor(`document.body.textContent.includes('大文件')`);
    const server0 = await times(child.pid);
    let task;
    for (;;) {
      task = (await call(url, 'list_tasks')).find((t) => t.id === id);
      if (!task || ['completed', 'failed', 'cancelled'].includes(task.status)) break;
      await sleep(1000);
    }
    if (!wait) return null;
    if (task?.status !== 'completed') throw new Error(`the download ended ${task?.status}: ${task?.error}`);
    // The server reaps yt-dlp as the task ends; its children's time then
    // holds yt-dlp's whole run.
    let server1 = await times(child.pid);
    for (let i = 0; i < 50 && server1.children === server0.children; ++i) {
      await sleep(100);
      server1 = await times(child.pid);
    }
    // yt-dlp's whole run, as the floor's is: its start (Python's imports)
    // comes before the row is on screen, but so does nothing of cat's work.
    const ytdlpCpu = server1.children - server0.children;
    return { app: server1.self - server0.self, ytdlp: ytdlpCpu };
  } finally {
    child.kill('SIGTERM');
    await new Promise((ok) => child.once('exit', ok));
  }
}

// The command line the application gives yt-dlp, from a stand-in that
// records its arguments; the floor runs the very same one.
const recorder = join(scratch, 'recorder');
const argvFile = join(scratch, 'argv');
// The application also asks the stand-in for its version; each run writes a
// file of its own, and the download's is the one with an address after "--".
await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" > '${argvFile}'-$$\n`, { mode: 0o755 });
await run(bBin, { ytdlpPath: recorder, wait: false }).catch(() => null);
let args;
for (const name of await readdir(scratch))
  if (name.startsWith('argv-')) {
    const lines = (await readFile(join(scratch, name), 'utf8')).split('\n').slice(0, -1);
    if (lines.includes('--')) args = lines;
  }
if (!args) throw new Error('the stand-in never saw a download');

function floor() {
  const out = join(scratch, 'floor');
  execFileSync('sh', ['-c', `rm -rf "${out}"; mkdir -p "${out}"`]);
  const fixed = args.map((a) => a.replaceAll(join(scratch, 'home', 'Downloads'), out));
  // bash, whose `times` shows milliseconds (dash shows clock ticks).
  const report = execFileSync(
    'bash',
    ['-c', '"$0" "$@" 2>/dev/null | { cat >/dev/null; times; }; times', ytdlp, ...fixed],
    { encoding: 'utf8', cwd: out },
  );
  const seconds = (text) => {
    const [, m, s] = /(\d+)m([\d.]+)s/.exec(text);
    return Number(m) * 60 + Number(s);
  };
  const lines = report.trim().split('\n');
  // Inner `times`: its second line is cat's; outer: yt-dlp and cat together.
  const [cu, cs] = lines[1].split(' ');
  const [au, as] = lines[3].split(' ');
  const cat = seconds(cu) + seconds(cs);
  execFileSync('sh', ['-c', `rm -rf "${out}"`]);
  return { cat, ytdlp: seconds(au) + seconds(as) - cat };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const pct = (r) => `${(100 * r.app) / r.ytdlp >= 0 ? ((100 * r.app) / r.ytdlp).toFixed(2) : '?'} %`;
const shares = { a: [], b: [], floor: [] };
try {
  for (let i = 0; i < pairs; ++i) {
    const order = i % 2 === 0 ? ['a', 'b'] : ['b', 'a'];
    const got = {};
    for (const side of order) {
      got[side] = await run(side === 'a' ? aBin : bBin);
      shares[side].push(got[side].app / got[side].ytdlp);
    }
    const f = floor();
    shares.floor.push(f.cat / f.ytdlp);
    console.log(
      `pair ${i + 1}: A ${got.a.app.toFixed(3)} s of ${got.a.ytdlp.toFixed(2)} s (${pct(got.a)}),` +
        ` B ${got.b.app.toFixed(3)} s of ${got.b.ytdlp.toFixed(2)} s (${pct(got.b)}),` +
        ` cat ${f.cat.toFixed(3)} s of ${f.ytdlp.toFixed(2)} s (${((100 * f.cat) / f.ytdlp).toFixed(2)} %)`,
    );
  }
  const [a, b, c] = [median(shares.a), median(shares.b), median(shares.floor)];
  const load = (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');
  console.log(`\n${megabytes} MiB with the page connected, medians of ${pairs} (load ${load}):`);
  console.log(`A ${aBin}: ${(100 * a).toFixed(2)} % of yt-dlp's processor time, ${(a / c).toFixed(2)} x cat`);
  console.log(`B ${bBin}: ${(100 * b).toFixed(2)} % of yt-dlp's processor time, ${(b / c).toFixed(2)} x cat`);
  console.log(`cat: ${(100 * c).toFixed(2)} %`);
} finally {
  await page.close();
  server.kill('SIGTERM');
  // Chromium may still be writing its profile as it goes.
  await rm(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
