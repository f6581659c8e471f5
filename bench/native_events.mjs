// What live progress costs the native window: the real executable in its GTK
// window on a virtual display, driven by Debian's WebKitWebDriver, with 500
// finished downloads in history and 16 downloads running at once, each fed by
// fake_ytdlp at 100 progress lines a second. Every line becomes one
// "download://progress" event that the shell hands to the page.
//
// Reported in five phases: the page at rest; under that load; with the same
// events arriving while the page ignores them ("unheeded"); the same with
// every animation of the page stopped ("still"); and, animations still
// stopped, once the fakes have written their last line and hold still, so
// that the 16 rows show running with no events at all ("held, still").
// Unheeded less still is what the page's animations cost; still less held
// is what handing the events over costs by itself; under load less unheeded
// is what the page makes of them. In each phase:
//   - processor time of the program's main thread (the one that runs the
//     window's loop and hands every event to the page), of the whole program,
//     and of its web process (where the page runs), as % of one core;
//   - the page's frame times, from requestAnimationFrame gaps;
//   - whether events lag: for each task the n-th event seen by the page is
//     compared with when its fake wrote that line (n / rate after its first
//     line). "Lag" is how far the page fell behind that pace at its worst and
//     at the end; a pipeline that keeps up stays within a frame or two.
//
// usage: node bench/native_events.mjs BUILD_DIR   (run by native_events.sh,
//        which gives it a virtual display and a session bus)
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, readlink, realpath, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { downloadRequest, historyItems, settingsRecord } from './records.mjs';

const TASKS = 16;
const RATE = 100;
const SECONDS = 10;
const HISTORY = 500;
const REST_SECONDS = 5;
// Lines each fake prints: enough to outlast the reload and the two measured
// windows with events, and a whole number of its 1000-line blocks, so that
// each ends on 99.9 % and then holds still.
const LINES = RATE * 40;
const TICKS = 100; // clock ticks per second of /proc's times (USER_HZ)

const build = resolve(process.argv[2] ?? 'build/release');
const bin = join(build, 'tessaro');
const fake = join(build, 'bench', 'fake_ytdlp');
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function settings(home) {
  // A proxy is set, so the page looks for no proxy to suggest.
  return settingsRecord(home, { proxy: 'http://127.0.0.1:9', max_concurrent: TASKS, ytdlp_path: fake });
}

function history() {
  return historyItems(HISTORY);
}

function request(home, i) {
  return downloadRequest(home, { url: `http://127.0.0.1:9/live/${i}`, title: `正在下载 ${i}` });
}

async function freePort() {
  const server = createServer();
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return port;
}

// --- WebDriver over fetch ----------------------------------------------------

async function send(url, method, body) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${value.error}: ${value.message}`);
  return value;
}

async function startSession(origin) {
  const { sessionId } = await send(`${origin}/session`, 'POST', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: bin, args: ['--automation'] } },
    },
  });
  const base = `${origin}/session/${sessionId}`;
  return {
    // Runs `body` in the page as an async function; resolves with its result.
    run: (body, ...args) =>
      send(`${base}/execute/async`, 'POST', {
        script: `const done = arguments[arguments.length - 1];
          (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done,
            (e) => done({ failed: String(e) }));`,
        args,
      }),
    refresh: () => send(`${base}/refresh`, 'POST', {}),
    timeouts: (t) => send(`${base}/timeouts`, 'POST', t),
    end: () => send(base, 'DELETE').catch(() => undefined),
  };
}

async function waitInPage(session, condition, what, seconds = 60) {
  for (let i = 0; i < seconds * 5; ++i) {
    if (await session.run(`return Boolean(${condition});`).catch(() => false)) return;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// --- processes and their processor time --------------------------------------

async function children(pid) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) === pid) found.push(Number(entry));
  }
  return found;
}

async function descendants(pid) {
  const all = [];
  for (const child of await children(pid)) all.push(child, ...(await descendants(child)));
  return all;
}

// utime + stime in clock ticks, of a process (all its threads) or one thread.
async function ticks(path) {
  const stat = await readFile(path, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

async function cpuSample(app, web) {
  return {
    at: performance.now(),
    main: await ticks(`/proc/${app}/task/${app}/stat`),
    app: await ticks(`/proc/${app}/stat`),
    web: await ticks(`/proc/${web}/stat`),
  };
}

function cpuPercent(a, b) {
  const seconds = (b.at - a.at) / 1000;
  const pct = (k) => ((b[k] - a[k]) / TICKS / seconds) * 100;
  return { main: pct('main'), app: pct('app'), web: pct('web') };
}

// --- what the page measures ----------------------------------------------------

// The gaps between animation frames over `ms`.
const FRAMES = `const ms = args[0];
  return await new Promise((done) => {
    const gaps = [];
    let last = performance.now();
    const end = last + ms;
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else done(gaps);
    };
    requestAnimationFrame(tick);
  });`;

// Notes when each progress event reaches the page, before the page's own
// handling of it.
const HOOK = `const hub = window.__TESSARO__;
  const emit = hub.emit;
  const seen = (window.__seen = []);
  hub.emit = (name, payload) => {
    seen.push([performance.now(), payload.task_id]);
    emit(name, payload);
  };
  return true;`;

function frameSummary(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    frames: gaps.length,
    p50: at(0.5),
    p95: at(0.95),
    max: sorted[sorted.length - 1],
    over50: gaps.filter((g) => g > 50).length,
  };
}

// Per task, how far behind its fake's pace the page was: the n-th event seen
// is due n / RATE seconds after the task's earliest pace point.
function lagSummary(seen, from, to) {
  const byTask = new Map();
  for (const [at, task] of seen) {
    if (!byTask.has(task)) byTask.set(task, []);
    byTask.get(task).push(at);
  }
  let worst = 0;
  let atEnd = 0;
  let count = 0;
  for (const times of byTask.values()) {
    const offsets = times.map((at, n) => at - (n * 1000) / RATE);
    const base = Math.min(...offsets);
    const lags = offsets.map((o) => o - base);
    worst = Math.max(worst, ...lags);
    atEnd = Math.max(atEnd, lags[lags.length - 1]);
  }
  for (const [at] of seen) if (at >= from && at < to) ++count;
  return { tasks: byTask.size, worst, atEnd, perSecond: count / ((to - from) / 1000) };
}

// --- the run ---------------------------------------------------------------------

const home = await mkdtemp(join(tmpdir(), 'tessaro-native-events-'));
const data = join(home, 'data', 'TessaroDownloader');
await mkdir(data, { recursive: true });
await mkdir(join(home, 'Downloads'), { recursive: true });
await mkdir(join(home, 'runtime'), { mode: 0o700 });
await writeFile(join(data, 'settings.json'), JSON.stringify(settings(home)));
await writeFile(join(data, 'history.json'), JSON.stringify(history()));

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
  env: {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    GSETTINGS_BACKEND: 'memory',
    TESSARO_FAKE_LINES: String(LINES),
    TESSARO_FAKE_RATE: String(RATE),
    TESSARO_FAKE_HOLD: '1',
  },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const origin = `http://127.0.0.1:${port}`;
let session = null;
let failed = false;
try {
  for (let i = 0; i < 100; ++i) {
    const ready = await fetch(`${origin}/status`).then((r) => r.ok, () => false);
    if (ready) break;
    await sleep(100);
  }
  session = await startSession(origin);
  await session.timeouts({ script: 120_000 });
  // The stream draws only the rows in sight, so its count says it has them all.
  const loaded = (rows) => `document.body.textContent.includes('任务流 · ${rows}')`;
  await waitInPage(session, loaded(HISTORY), 'the history in the stream');

  const realBin = await realpath(bin);
  let app = null;
  for (const pid of await descendants(driver.pid)) {
    if ((await readlink(`/proc/${pid}/exe`).catch(() => '')) === realBin) app = pid;
  }
  let web = null;
  for (const pid of await descendants(app)) {
    if ((await readFile(`/proc/${pid}/comm`, 'utf8')).trim().startsWith('WebKitWebProces')) web = pid;
  }
  if (!app || !web) throw new Error(`program ${app} or its web process ${web} not found`);

  // The first layout of the long list and the rows' entrance are over by then.
  await sleep(3000);
  const rest0 = await cpuSample(app, web);
  const restFrames = frameSummary(await session.run(FRAMES, REST_SECONDS * 1000));
  const rest1 = await cpuSample(app, web);

  const ids = await session.run(
    `const ids = [];
     for (const request of args[0]) {
       const res = await fetch('ipc://localhost/start_download', {
         method: 'POST', body: JSON.stringify({ request }),
         headers: { 'Content-Type': 'application/json' } });
       ids.push(await res.json());
     }
     return ids;`,
    Array.from({ length: TASKS }, (_, i) => request(home, i)),
  );
  // The page learns of tasks started behind its back only by reading the list.
  await session.refresh();
  await waitInPage(session, loaded(HISTORY + TASKS), 'the stream after the reload');
  await session.run(HOOK);
  // A moment for the fakes and the page to settle into their pace.
  await sleep(1000);
  const load0 = await cpuSample(app, web);
  const from = await session.run('return performance.now();');
  const loadFrames = frameSummary(await session.run(FRAMES, SECONDS * 1000));
  const to = await session.run('return performance.now();');
  const load1 = await cpuSample(app, web);
  const lag = lagSummary(await session.run('return window.__seen;'), from, to);

  // The same events with the page ignoring them: what delivering them costs
  // apart from what the page makes of them.
  await session.run(`window.__TESSARO__.emit = () => undefined; return true;`);
  await sleep(500);
  const idle0 = await cpuSample(app, web);
  const idleFrames = frameSummary(await session.run(FRAMES, REST_SECONDS * 1000));
  const idle1 = await cpuSample(app, web);

  // The same with every animation of the page stopped, and then with the
  // fakes done (their last line written, holding still): no events at all.
  await session.run(`const style = document.createElement('style');
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.append(style);
    return true;`);
  await sleep(500);
  const still0 = await cpuSample(app, web);
  const stillFrames = frameSummary(await session.run(FRAMES, REST_SECONDS * 1000));
  const still1 = await cpuSample(app, web);
  const listTasks = () =>
    session.run(`const res = await fetch('ipc://localhost/list_tasks', { method: 'POST', body: '{}' });
      return await res.json();`);
  let tasks = [];
  for (let i = 0; i < 600; ++i) {
    tasks = await listTasks();
    if (tasks.filter((t) => t.progress === 99.9).length === TASKS) break;
    await sleep(100);
  }
  await sleep(1000);
  const held0 = await cpuSample(app, web);
  const heldFrames = frameSummary(await session.run(FRAMES, REST_SECONDS * 1000));
  const held1 = await cpuSample(app, web);
  const running = tasks.filter((t) => t.status === 'running' && t.progress === 99.9).length;

  const rest = cpuPercent(rest0, rest1);
  const load = cpuPercent(load0, load1);
  const idle = cpuPercent(idle0, idle1);
  const still = cpuPercent(still0, still1);
  const held = cpuPercent(held0, held1);
  const pct = (v) => `${v.toFixed(1)}%`.padStart(8);
  const ms = (v) => v.toFixed(1).padStart(8);
  console.log(`${HISTORY} history rows, ${TASKS} tasks × ${RATE} events/s; ` +
    `load ${SECONDS} s, the others ${REST_SECONDS} s; ${running} of ${ids.length} tasks held at 99.9 % at the end`);
  console.log(`${''.padEnd(12)} ${'main thr'.padStart(8)} ${'program'.padStart(8)} ${'web proc'.padStart(8)}` +
    ` ${'frames'.padStart(7)} ${'p50 ms'.padStart(8)} ${'p95 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'>50 ms'.padStart(7)}`);
  const phases = [
    ['at rest', rest, restFrames],
    ['under load', load, loadFrames],
    ['unheeded', idle, idleFrames],
    ['still', still, stillFrames],
    ['held, still', held, heldFrames],
  ];
  for (const [name, cpu, f] of phases) {
    console.log(`${name.padEnd(12)} ${pct(cpu.main)} ${pct(cpu.app)} ${pct(cpu.web)} ${String(f.frames).padStart(7)}` +
      ` ${ms(f.p50)} ${ms(f.p95)} ${ms(f.max)} ${String(f.over50).padStart(7)}`);
  }
  console.log(`events seen by the page: ${lag.perSecond.toFixed(0)}/s over ${lag.tasks} tasks ` +
    `(written: ${TASKS * RATE}/s); lag behind the writers' pace: worst ${lag.worst.toFixed(0)} ms, ` +
    `at the end ${lag.atEnd.toFixed(0)} ms`);
  failed = lag.tasks !== TASKS || running !== TASKS;
} catch (e) {
  console.error(e);
  failed = true;
} finally {
  await session?.end();
  driver.kill('SIGTERM');
  await new Promise((ok) => (driver.exitCode !== null ? ok() : driver.once('exit', ok)));
  await rm(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
