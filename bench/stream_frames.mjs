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
// which makes the browser copy each of the 1,600 server-sent events a second
// to the driver and costs the page more than its own work does.
//
// usage: node --experimental-websocket bench/stream_frames.mjs BUILD_DIR
//        (Node 20 has its WebSocket client only behind that flag)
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

const home = await mkdtemp(join(tmpdir(), 'tessaro-frames-'));
const { child, url } = await startBackend(home);
const page = await startBrowser(join(home, 'chromium'));
let failed = false;
try {
  const loaded = `document.body.textContent.includes('历史记录 ${HISTORY - 1}')`;
  await page.goto(url.href);
  await page.waitFor(loaded);

  const rest = summary(await page.evaluate(framesFor(5000)));

  const ids = [];
  for (let i = 0; i < TASKS; ++i) ids.push(await call(url, 'start_download', { request: request(home, i) }));
  // The page learns of tasks started elsewhere only by reading the list.
  await page.reload();
  await page.waitFor(loaded);
  const load = summary(await page.evaluate(framesFor((SECONDS + 1) * 1000)));

  const shown = await page.evaluate(`(document.body.textContent.match(/99\\.9\\s*%/g) ?? []).length`);
  // What a person sees at that moment, kept beside the figures.
  const artifacts = join(here, '..', 'build', 'artifacts');
  await mkdir(artifacts, { recursive: true });
  await page.screenshot(join(artifacts, 'stream-under-load.png'));
  const tasks = await call(url, 'list_tasks');
  const backendLast = tasks.filter((t) => t.status === 'running' && t.progress === 99.9).length;

  const row = (name, s) =>
    `${name.padEnd(10)} ${String(s.frames).padStart(6)} ${s.p50.toFixed(1).padStart(8)} ${s.p95
      .toFixed(1)
      .padStart(8)} ${s.max.toFixed(1).padStart(8)} ${String(s.over50).padStart(7)}`;
  console.log(`${HISTORY} history rows, ${TASKS} tasks × ${RATE} lines/s × ${SECONDS} s`);
  console.log(`${'page'.padEnd(10)} ${'frames'.padStart(6)} ${'p50 ms'.padStart(8)} ${'p95 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'>50 ms'.padStart(7)}`);
  console.log(row('at rest', rest));
  console.log(row('under load', load));
  console.log(`p95 ratio (load / rest): ${(load.p95 / rest.p95).toFixed(2)}`);
  console.log(`rows showing the last percent (99.9 %): ${shown} of ${TASKS} (backend holds ${backendLast})`);
  failed = shown !== TASKS;

  for (const id of ids) await call(url, 'cancel_download', { taskId: id });
} finally {
  await page.close();
  child.kill('SIGTERM');
  await new Promise((ok) => child.once('exit', ok));
  await rm(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
