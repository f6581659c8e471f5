// How smoothly the page keeps up with live progress. Browser mode
// (`tessaro --serve`) in Debian's Chromium, with 500 finished downloads in
// history and 16 downloads running at once, each fed by fake_ytdlp at 100
// progress lines a second for 10 s. The page's frame times are taken with
// requestAnimationFrame, first for 5 s with the same page at rest, then under
// load, so the two sit side by side in one run.
//
// At the end every running row must show 99.9 %, the last percent its fake
// printed before it holds still: a lost or reordered event would leave
// another figure on screen.
//
// Chromium is driven over its DevTools socket with nothing but page
// evaluation. A test driver such as Playwright switches on network reporting,
// which makes the browser copy every server-sent message to the driver (the
// 1,600 events a second come in about sixty) and costs the page more than its
// own work does.
//
// usage: node --experimental-websocket bench/stream_frames.mjs BUILD_DIR
//        (Node 20 has its WebSocket client only behind that flag)
// STREAM_TRACE=FILE also records a Chromium performance trace of the load
// and prints where the page's main thread spent it, and how many elements
// each style pass and layout touched: that tells work on the changed rows
// from work on the whole list. A trace costs frames, so compare figures
// only between runs that both trace or both do not.
// STREAM_LOOK=DIR measures nothing: it keeps light and dark screenshots of
// the stream under load in DIR, to look at before and after a change.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './chromium.mjs';
import { downloadRequest, historyItems, serveAddress, settingsRecord, tokenOf } from './records.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const TASKS = 16;
const RATE = 100;
const SECONDS = 10;
const HISTORY = 500;

const build = resolve(process.argv[2] ?? join(here, '..', 'build', 'release'));
const bin = join(build, 'tessaro');
const fake = join(build, 'bench', 'fake_ytdlp');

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

async function startBackend(home) {
  const data = join(home, 'data', 'TessaroDownloader');
  await mkdir(data, { recursive: true });
  await mkdir(join(home, 'Downloads'), { recursive: true });
  await writeFile(join(data, 'settings.json'), JSON.stringify(settings(home)));
  await writeFile(join(data, 'history.json'), JSON.stringify(history()));
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      TESSARO_FAKE_LINES: String(RATE * SECONDS),
      TESSARO_FAKE_RATE: String(RATE),
      TESSARO_FAKE_HOLD: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return { child, url: await serveAddress(child) };
}

async function call(url, command, args = {}) {
  const res = await fetch(`${url.origin}/ipc/${command}`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${tokenOf(url)}`,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}


// The gaps between animation frames over the given time, measured in the page.
function framesFor(ms) {
  return `new Promise((done) => {
    const gaps = [];
    let last = performance.now();
    const end = last + ${ms};
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else done(gaps);
    };
    requestAnimationFrame(tick);
  })`;
}

// How many rows show the last percent, read as a person would: the stream
// draws only the rows in sight, so the view is scrolled through the whole
// list, a screenful at a time, reading the rows each screen shows.
const rowsAtLastPercent = `(async () => {
  const view = document.querySelector('main');
  const settled = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const rows = new Set();
  view.scrollTop = 0;
  await settled();
  for (;;) {
    for (const row of document.querySelectorAll('[role=group]')) {
      if (/99\\.9\\s*%/.test(row.textContent)) rows.add(row.getAttribute('aria-label'));
    }
    if (view.scrollTop + view.clientHeight >= view.scrollHeight - 1) break;
    view.scrollTop += Math.floor(view.clientHeight * 0.8);
    await settled();
  }
  view.scrollTop = 0;
  return rows.size;
})()`;

function summary(gaps) {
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

// The trace's events of the page's main thread, whose own time is summed by
// name (a child's time is taken out of its parent's), with the elements each
// style pass recalculated and the objects each layout had to lay out. Times
// are the thread's own CPU time where the trace has it, so that other
// processes taking the cores away count less.
function traceSummary(events) {
  // Each renderer has a main thread; the page's is the busiest of them.
  const mains = events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const on = (t) => (e) => e.pid === t.pid && e.tid === t.tid && e.ph === 'X' && e.dur > 0;
  const busy = (t) => events.filter(on(t)).length;
  const main = mains.sort((a, b) => busy(b) - busy(a))[0];
  if (!main) return 'no renderer main thread in the trace';
  const mine = events.filter(on(main)).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const cost = (e) => e.tdur ?? e.dur;
  const self = new Map();
  const open = [];
  let busyTotal = 0;
  for (const e of mine) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    const parent = open.at(-1);
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - cost(e));
    else busyTotal += cost(e);
    self.set(e.name, (self.get(e.name) ?? 0) + cost(e));
    open.push(e);
  }
  const counts = (name, pick) =>
    events
      .filter((e) => e.name === name && e.pid === main.pid && e.tid === main.tid)
      .map(pick)
      .filter((n) => typeof n === 'number');
  const styled = counts('UpdateLayoutTree', (e) => e.args?.elementCount);
  const laidOut = counts('Layout', (e) => e.args?.beginData?.dirtyObjects);
  const spread = (list) => {
    if (list.length === 0) return 'none';
    const sorted = [...list].sort((a, b) => a - b);
    return `${list.length} passes, median ${sorted[sorted.length >> 1]}, max ${sorted.at(-1)}`;
  };
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 14);
  return [
    `main thread busy: ${(busyTotal / 1000).toFixed(0)} ms; own time by event (ms):`,
    ...top.map(([name, us]) => `  ${(us / 1000).toFixed(0).padStart(7)}  ${name}`),
    `elements restyled per style pass: ${spread(styled)}`,
    `objects laid out per layout: ${spread(laidOut)}`,
  ].join('\n');
}

// Runs `during` while Chromium records a trace, and answers its result and
// the trace's events. `heard` is where the browser's events for this page go.
async function traced(page, heard, during) {
  const events = [];
  let complete;
  const done = new Promise((ok) => (complete = ok));
  heard.onEvent = (message) => {
    if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
    else if (message.method === 'Tracing.tracingComplete') complete();
  };
  await page.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: [
        'devtools.timeline',
        'disabled-by-default-devtools.timeline',
        'blink',
        'cc',
        'toplevel',
        '__metadata',
      ],
    },
  });
  const result = await during();
  await page.send('Tracing.end');
  await done;
  return { result, events };
}

// Light and dark screenshots of the stream a few seconds into the load, and
// one of its end, taken while nothing is being measured.
async function look(page, dir) {
  await mkdir(dir, { recursive: true });
  const theme = (dark) => `document.documentElement.classList.toggle('dark', ${dark})`;
  await page.evaluate(framesFor(3000));
  await page.evaluate(theme(false));
  await page.screenshot(join(dir, 'stream-light.png'));
  await page.evaluate(theme(true));
  await page.evaluate(framesFor(200));
  await page.screenshot(join(dir, 'stream-dark.png'));
  await page.evaluate(theme(false));
  await page.evaluate(framesFor((SECONDS - 2) * 1000));
  await page.screenshot(join(dir, 'stream-end.png'));
  console.log(`screenshots in ${dir}`);
}

const row = (name, s) =>
  `${name.padEnd(10)} ${String(s.frames).padStart(6)} ${s.p50.toFixed(1).padStart(8)} ${s.p95
    .toFixed(1)
    .padStart(8)} ${s.max.toFixed(1).padStart(8)} ${String(s.over50).padStart(7)}`;

const tracePath = process.env.STREAM_TRACE;
const lookDir = process.env.STREAM_LOOK;

const home = await mkdtemp(join(tmpdir(), 'tessaro-frames-'));
const { child, url } = await startBackend(home);
const heard = { onEvent: () => undefined };
const page = await startBrowser(join(home, 'chromium'), { onEvent: (message) => heard.onEvent(message) });
let failed = false;
try {
  // The stream draws only the rows in sight, so its count says it has them all.
  const loaded = (rows) => `document.body.textContent.includes('任务流 · ${rows}')`;
  await page.goto(url.href);
  await page.waitFor(loaded(HISTORY));

  const rest = lookDir ? null : summary(await page.evaluate(framesFor(5000)));

  const ids = [];
  for (let i = 0; i < TASKS; ++i) ids.push(await call(url, 'start_download', { request: request(home, i) }));
  // The page learns of tasks started elsewhere only by reading the list.
  await page.reload();
  await page.waitFor(loaded(HISTORY + TASKS));
  if (lookDir) {
    await look(page, lookDir);
  } else {
    const measure = () => page.evaluate(framesFor((SECONDS + 1) * 1000));
    const { result: gaps, events } = tracePath ? await traced(page, heard, measure) : { result: await measure() };
    const load = summary(gaps);

    // What a person sees at that moment, kept beside the figures.
    const artifacts = join(here, '..', 'build', 'artifacts');
    await mkdir(artifacts, { recursive: true });
    await page.screenshot(join(artifacts, 'stream-under-load.png'));
    const shown = await page.evaluate(rowsAtLastPercent);
    const tasks = await call(url, 'list_tasks');
    const backendLast = tasks.filter((t) => t.status === 'running' && t.progress === 99.9).length;

    console.log(`${HISTORY} history rows, ${TASKS} tasks × ${RATE} lines/s × ${SECONDS} s`);
    console.log(`${'page'.padEnd(10)} ${'frames'.padStart(6)} ${'p50 ms'.padStart(8)} ${'p95 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'>50 ms'.padStart(7)}`);
    console.log(row('at rest', rest));
    console.log(row('under load', load));
    console.log(`p95 ratio (load / rest): ${(load.p95 / rest.p95).toFixed(2)}`);
    console.log(`rows showing the last percent (99.9 %): ${shown} of ${TASKS} (backend holds ${backendLast})`);
    failed = shown !== TASKS;
    if (events) {
      await writeFile(tracePath, JSON.stringify({ traceEvents: events }));
      console.log(`${traceSummary(events)}\ntrace kept in ${tracePath}`);
    }
  }
  for (const id of ids) await call(url, 'cancel_download', { taskId: id });
} finally {
  await page.close();
  child.kill('SIGTERM');
  await new Promise((ok) => child.once('exit', ok));
  await rm(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
