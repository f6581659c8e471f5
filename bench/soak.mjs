// A long run of real downloads through browser mode (`tessaro --serve`) with
// the user's hands busy all the while: COUNT copies of the loopback clip with
// Debian's yt-dlp, eight at a time, while about one in ten is cancelled
// (some still waiting for a slot, some running), the settings are saved every
// few seconds, history items are deleted now and then, and two extra event
// listeners keep connecting and hanging up.
//
// At the end it checks what a long session must not lose or leak:
//   - every task got exactly one final event, and nothing after it, on a
//     listener that stayed connected from the first download to the last;
//   - the history holds one item per ended task (up to its cap), less the
//     deleted ones, each with the status its final event carried;
//   - no yt-dlp or ffmpeg of this run is still alive;
//   - the backend's resident memory and open descriptors at the end have not
//     grown by more than 10 % over their level after the first 50 downloads.
// It exits non-zero when a check fails.
//
// usage: node bench/soak.mjs BUILD_DIR COUNT MEDIA_PORT   (bench/soak.sh
//        makes the media and starts the media server, then runs this)
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { downloadRequest, serveAddress, settingsRecord, tokenOf } from './records.mjs';

const build = resolve(process.argv[2] ?? 'build/release');
const COUNT = Number(process.argv[3] ?? 500);
const PORT = Number(process.argv[4]);
if (!PORT) {
  console.error('usage: node bench/soak.mjs BUILD_DIR COUNT MEDIA_PORT');
  process.exit(2);
}
// SOAK_WITHOUT=cancels,saves,deletes,listeners leaves those parts out, to
// narrow down which one a fault needs.
const without = new Set((process.env.SOAK_WITHOUT ?? '').split(',').filter(Boolean));
const CONCURRENT = 8;
// Queued beyond the running ones, so that there are waiting tasks to cancel.
const WINDOW = CONCURRENT * 3;
const CANCEL_SHARE = 0.1;
const BASELINE_AT = Math.min(50, COUNT);
const HISTORY_CAP = 500;
const FINAL = new Set(['completed', 'failed', 'cancelled']);

const bin = join(build, 'tessaro');
const ytdlp = '/usr/bin/yt-dlp';
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const between = (lo, hi) => lo + Math.random() * (hi - lo);

function settings(home) {
  return settingsRecord(home, { max_concurrent: CONCURRENT, ytdlp_path: ytdlp });
}

// The media server ignores the query, and yt-dlp names every copy "clip", so
// each download gets a folder of its own to write its own file.
function request(home, i) {
  return downloadRequest(home, {
    url: `http://127.0.0.1:${PORT}/clip.mp4?n=${i}`,
    title: `soak ${i}`,
    mode: { kind: 'video', quality: '1080', container: 'mp4' },
    output_dir: join(home, 'Downloads', `d${i}`),
  });
}

async function startBackend(home) {
  const data = join(home, 'data', 'TessaroDownloader');
  await mkdir(data, { recursive: true });
  await mkdir(join(home, 'Downloads'), { recursive: true });
  await writeFile(join(data, 'settings.json'), JSON.stringify(settings(home)));
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return { child, url: await serveAddress(child) };
}

// A fresh connection per command: the bridge may close an idle kept-alive
// one just as a client reuses it, which would read as a failed command here.
const agent = false;

function call(url, command, args = {}) {
  const body = JSON.stringify(args);
  return new Promise((ok, fail) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: url.port,
        path: `/ipc/${command}`,
        method: 'POST',
        agent,
        headers: {
          Authorization: `Bearer ${tokenOf(url)}`,
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(body),
        },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => {
          const value = text ? JSON.parse(text) : null;
          if (res.statusCode !== 200) fail(new Error(`${command}: ${text}`));
          else ok(value);
        });
      },
    );
    req.on('error', (e) => fail(new Error(`${command}: ${e.message}`)));
    req.end(body);
  });
}

// One server-sent event stream. `onEvent(name, payload)` for every event;
// `onEnd()` once when the stream ends for whatever reason.
function listen(url, onEvent, onEnd = () => {}) {
  let ended = false;
  const end = (why) => {
    if (!ended) {
      ended = true;
      onEnd(why);
    }
  };
  let opened;
  const ready = new Promise((ok) => (opened = ok));
  const req = http.get(
    {
      host: '127.0.0.1',
      port: url.port,
      path: '/events',
      headers: { Authorization: `Bearer ${tokenOf(url)}` },
    },
    (res) => {
      if (res.statusCode !== 200) {
        end(`status ${res.statusCode}`);
        res.resume();
        return;
      }
      opened();
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let cut;
        while ((cut = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, cut);
          buffer = buffer.slice(cut + 2);
          let name = 'message';
          let data = '';
          for (const line of block.split('\n')) {
            if (line.startsWith('event: ')) name = line.slice(7);
            else if (line.startsWith('data: ')) data += line.slice(6);
          }
          // One message carries the events of about a frame, in order.
          if (data && name === 'batch') for (const [event, payload] of JSON.parse(data)) onEvent(event, payload);
        }
      });
      res.on('end', () => end('stream ended'));
      res.on('error', (e) => end(e.message));
    },
  );
  req.on('error', (e) => end(e.message));
  return { ready, close: () => req.destroy() };
}

async function measure(pid) {
  if (backendExit) throw new Error(`the backend ended during the run (${backendExit})`);
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const fds = (await readdir(`/proc/${pid}/fd`)).length;
  return { rss, fds };
}

// Processes of this run still alive: yt-dlp's command line names the media
// server's address, and ffmpeg's the output folder in the temporary home.
async function leftovers(home, except) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry) || except.includes(Number(entry))) continue;
    const cmdline = await readFile(`/proc/${entry}/cmdline`, 'utf8').catch(() => '');
    const words = cmdline.split('\0').join(' ');
    if (words.includes(home) || words.includes(`127.0.0.1:${PORT}`))
      found.push(`${entry}: ${words.slice(0, 120)}`);
  }
  return found;
}

let stop = false;
const home = await mkdtemp(join(tmpdir(), 'tessaro-soak-'));
const { child, url } = await startBackend(home);
const pid = child.pid;
let backendExit = null;
child.once('exit', (code, signal) => {
  backendExit = signal ?? `code ${code}`;
  if (!stop) console.error(`the backend ended during the run (${backendExit})`);
});
const failures = [];
const check = (ok, text) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${text}`);
  if (!ok) failures.push(text);
};

// What the listener that stays connected saw, per task.
const seen = new Map(); // id → { finals: [status...], after: n, started: bool, last: status }
let mainEnded = null;
let eventCount = 0;
let endedCount = 0;
let onEnded = () => {};
const record = (id) => {
  let r = seen.get(id);
  if (!r) seen.set(id, (r = { finals: [], after: 0, started: false, last: null }));
  return r;
};
const main = listen(
  url,
  (name, p) => {
    if (name !== 'download://progress') return;
    ++eventCount;
    const r = record(p.task_id);
    if (r.finals.length) ++r.after;
    r.last = p.status;
    if (p.message === '开始下载') r.started = true;
    // The last event of a task is the only one with a final status and no
    // line of output as its message (a failure carries its error text; no
    // other event is ever `failed`).
    const final = p.status === 'failed' || (FINAL.has(p.status) && p.message == null);
    if (final) {
      r.finals.push(p.status);
      if (r.finals.length === 1) {
        ++endedCount;
        onEnded();
      }
    }
  },
  (why) => (mainEnded = why),
);
await main.ready;

const idle = await measure(pid);
const ids = [];
const cancels = { pending: 0, running: 0, ended: 0 };
const deleted = new Set();
let saves = 0;
let extraConnects = 0;
let extraEvents = 0;
let baseline = null;
let seenMidRun = 0;

// Two extra listeners that come and go as a page reloading would.
async function flapping() {
  while (!stop) {
    ++extraConnects;
    const l = listen(url, () => ++extraEvents);
    await Promise.race([l.ready, sleep(2000)]);
    await sleep(between(200, 1500));
    l.close();
    await sleep(between(50, 400));
  }
}

async function saving() {
  while (!stop) {
    await sleep(between(1500, 3500));
    if (stop) break;
    const s = await call(url, 'get_settings');
    s.max_concurrent = CONCURRENT;
    await call(url, 'save_settings', { settings: s });
    ++saves;
  }
}

async function deleting() {
  while (!stop) {
    await sleep(between(2000, 5000));
    if (stop) break;
    const items = await call(url, 'get_history');
    const candidates = items.filter((h) => !deleted.has(h.id));
    if (!candidates.length) continue;
    const victim = candidates[Math.floor(Math.random() * candidates.length)].id;
    deleted.add(victim);
    await call(url, 'delete_history_item', { id: victim });
  }
}

async function cancel(id, delay) {
  await sleep(delay);
  const r = seen.get(id);
  const state = r?.finals.length ? 'ended' : r?.started ? 'running' : 'pending';
  ++cancels[state];
  await call(url, 'cancel_download', { taskId: id });
}

// A command that fails is a finding, not a reason to stop the run.
const commandErrors = [];
const guard = (promise) => promise.catch((e) => commandErrors.push(e.message));
const background = [
  ...(without.has('listeners') ? [] : [flapping(), flapping()]),
  ...(without.has('saves') ? [] : [saving()]),
  ...(without.has('deletes') ? [] : [deleting()]),
].map(guard);
const cancelling = [];
const started = performance.now();
let finishedAt = null;

// Keeps WINDOW tasks outstanding until COUNT have been started.
let wake = () => {};
onEnded = () => {
  wake();
  if (endedCount === BASELINE_AT && !baseline) {
    baseline = 'taking';
    // The same scan as at the end, while downloads run, shows that it does
    // find this run's processes.
    leftovers(home, [process.pid, pid]).then((l) => (seenMidRun = l.length));
    measure(pid).then((m) => (baseline = m));
  }
};
let lastProgress = performance.now();
for (let i = 0; i < COUNT; ++i) {
  while (ids.length - endedCount >= WINDOW) {
    await new Promise((ok) => {
      wake = ok;
      setTimeout(ok, 1000);
    });
    if (performance.now() - lastProgress > 120_000 || backendExit) break;
  }
  if (backendExit) break;
  let id;
  try {
    id = await call(url, 'start_download', { request: request(home, i) });
  } catch (e) {
    commandErrors.push(e.message);
    break;
  }
  ids.push(id);
  lastProgress = performance.now();
  // Half of the cancels hit a task at once, while it still waits for a slot
  // behind the others; half hit one a moment into its run.
  const roll = Math.random();
  if (!without.has('cancels') && roll < CANCEL_SHARE / 2) cancelling.push(guard(cancel(id, 0)));
  else if (!without.has('cancels') && roll < CANCEL_SHARE)
    cancelling.push(guard(cancel(id, (WINDOW / CONCURRENT) * between(1000, 3000))));
}

// Until every task has had its last event, or nothing has happened for two minutes.
for (let last = endedCount, quiet = performance.now(); endedCount < ids.length; ) {
  await sleep(200);
  if (backendExit) break;
  if (endedCount !== last) [last, quiet] = [endedCount, performance.now()];
  else if (performance.now() - quiet > 120_000) break;
}
finishedAt = performance.now();
await Promise.all(cancelling);
stop = true;
await Promise.all(background);
// The flapping listeners' last connections, and any late event, settle.
await sleep(1500);
while (baseline === 'taking' && !backendExit) await sleep(50);
if (backendExit) {
  // Nothing more can be asked of a backend that is gone.
  console.log(`soak: ${COUNT} downloads (yt-dlp, ${CONCURRENT} at a time) from 127.0.0.1:${PORT}`);
  console.log(`${endedCount} of ${ids.length} started tasks had ended after ${((finishedAt - started) / 1000).toFixed(1)} s`);
  if (commandErrors.length) console.log(`failed commands: ${commandErrors.slice(0, 3).join(' | ')}`);
  check(false, `the backend stayed up (it ended: ${backendExit})`);
  main.close();
  await rm(home, { recursive: true, force: true });
  process.exit(1);
}
const end = await measure(pid);

const history = await call(url, 'get_history');
const tasks = await call(url, 'list_tasks');
const leftover = await leftovers(home, [process.pid, pid]);

// Figures.
const wall = (finishedAt - started) / 1000;
const byStatus = { completed: 0, failed: 0, cancelled: 0 };
for (const id of ids) {
  const f = seen.get(id)?.finals[0];
  if (f) byStatus[f] += 1;
}
const mib = (kb) => (kb / 1024).toFixed(1);
const row = (a, b) => console.log(`${a.padEnd(40)} ${b}`);
console.log(`soak: ${COUNT} downloads (yt-dlp, ${CONCURRENT} at a time) from 127.0.0.1:${PORT}`);
row('wall time, s', wall.toFixed(1));
row('downloads per minute', ((endedCount / wall) * 60).toFixed(1));
row('completed / failed / cancelled', `${byStatus.completed} / ${byStatus.failed} / ${byStatus.cancelled}`);
row('cancels sent (pending / running / ended)', `${cancels.pending} / ${cancels.running} / ${cancels.ended}`);
row('settings saves', String(saves));
row('history deletes', String(deleted.size));
row('extra listener connections', `${extraConnects} (${extraEvents} events)`);
row('events on the steady listener', String(eventCount));
row(`RSS MiB: idle / after ${BASELINE_AT} / end`, `${mib(idle.rss)} / ${baseline ? mib(baseline.rss) : '-'} / ${mib(end.rss)}`);
row(`open fds: idle / after ${BASELINE_AT} / end`, `${idle.fds} / ${baseline ? baseline.fds : '-'} / ${end.fds}`);
const failedTexts = new Set();
for (const t of tasks) if (t.status === 'failed' && t.error) failedTexts.add(t.error);
if (failedTexts.size) console.log(`failure texts: ${[...failedTexts].slice(0, 3).join(' | ')}`);
console.log('');

// Checks.
check(commandErrors.length === 0, `every command succeeded (${commandErrors.length} failed${commandErrors.length ? `: ${commandErrors[0]}` : ''})`);
check(mainEnded === null, `the steady listener stayed connected${mainEnded ? ` (ended: ${mainEnded})` : ''}`);
const noFinal = ids.filter((id) => !seen.get(id)?.finals.length);
const manyFinals = ids.filter((id) => (seen.get(id)?.finals.length ?? 0) > 1);
const afterFinal = ids.filter((id) => (seen.get(id)?.after ?? 0) > 0);
check(noFinal.length === 0, `every task had a final event (${ids.length - noFinal.length} of ${ids.length})`);
check(manyFinals.length === 0, `no task had more than one final event (${manyFinals.length} had)`);
check(afterFinal.length === 0, `no event came after a task's final one (${afterFinal.length} tasks had some)`);
const strangers = [...seen.keys()].filter((id) => !ids.includes(id));
check(strangers.length === 0, `no events for unknown tasks (${strangers.length})`);
const unfinished = tasks.filter((t) => !FINAL.has(t.status));
check(unfinished.length === 0, `no task left pending or running (${unfinished.length})`);

// Every ended task pushed one item (none failed before its child started:
// checked below), newest first, capped; the deleted ones are gone.
const historyIds = history.map((h) => h.id);
const unique = new Set(historyIds).size === historyIds.length;
const endedIds = ids.filter((id) => seen.get(id)?.finals.length);
const expected = Math.min(HISTORY_CAP, endedIds.length - deleted.size);
check(unique, 'history ids are unique');
check(
  history.length === expected,
  `history holds ${history.length} items; expected ${expected} (${endedIds.length} ended, ${deleted.size} deleted, cap ${HISTORY_CAP})`,
);
const deletedBack = historyIds.filter((id) => deleted.has(id));
check(deletedBack.length === 0, `no deleted item came back (${deletedBack.length})`);
if (endedIds.length - deleted.size <= HISTORY_CAP) {
  const inHistory = new Set(historyIds);
  const missing = endedIds.filter((id) => !deleted.has(id) && !inHistory.has(id));
  check(missing.length === 0, `every ended, undeleted task is in the history (${missing.length} missing)`);
}
const mismatched = history.filter((h) => seen.get(h.id)?.finals[0] !== h.status);
check(mismatched.length === 0, `every history item has its final event's status (${mismatched.length} differ)`);

// Each completed download wrote a file of its own.
const paths = tasks.filter((t) => t.status === 'completed').map((t) => t.output_path);
const present = await Promise.all(paths.map((f) => (f ? stat(f).then((x) => x.size > 0, () => false) : false)));
check(
  new Set(paths).size === paths.length && present.every(Boolean),
  `every completed task has a file of its own (${present.filter(Boolean).length} present, ${new Set(paths).size} distinct of ${paths.length})`,
);

check(
  leftover.length === 0,
  `no yt-dlp or ffmpeg of this run left (${leftover.length}; the same scan found ${seenMidRun} mid-run)`,
);
for (const l of leftover.slice(0, 5)) console.log(`     ${l}`);

// Growth is what a leak shows; a lower figure at the end (nothing running)
// is fine.
if (baseline && baseline !== 'taking') {
  const within = (a, b) => b <= a * 1.1;
  check(
    within(baseline.rss, end.rss),
    `RSS at the end ${mib(end.rss)} MiB vs ${mib(baseline.rss)} MiB after ${BASELINE_AT}: ${((end.rss / baseline.rss - 1) * 100).toFixed(1)} % (limit +10 %)`,
  );
  check(
    within(baseline.fds, end.fds),
    `open fds at the end ${end.fds} vs ${baseline.fds} after ${BASELINE_AT}: ${((end.fds / baseline.fds - 1) * 100).toFixed(1)} % (limit +10 %)`,
  );
} else check(false, `no measurement after ${BASELINE_AT} downloads`);

main.close();
child.kill('SIGTERM');
await new Promise((ok) => child.once('exit', ok));
await rm(home, { recursive: true, force: true });
console.log(failures.length ? `\n${failures.length} check(s) failed` : '\nall checks passed');
process.exit(failures.length ? 1 : 0);
