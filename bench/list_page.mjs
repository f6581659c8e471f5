// How the page copes with a long list. Browser mode (`tessaro --serve`) in
// Debian's Chromium: an address whose probe answers a list of 1,000 entries
// (the probe's answer is handed to the page by the browser itself, so no
// site and no yt-dlp take part), shown in full on its card; then all 1,000
// are started in one batch against fake_ytdlp with one download at a time,
// so 999 rows wait while one runs and sends progress.
//
// Measured in the page with requestAnimationFrame:
//   - frame times while the card's entry box is scrolled without pause;
//   - the time from the batch's answer (the response to start_downloads) to
//     the stream showing all 1,000 rows;
//   - frame times while the main column, 1,000 rows long, is scrolled
//     without pause as progress events arrive.
// It also keeps screenshots of the card and of the rows in
// artifacts/final/ (the list of 1,000 and the rows), beside the figures.
//
// usage: node --experimental-websocket bench/list_page.mjs BUILD_DIR
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './chromium.mjs';
import { serveAddress, settingsRecord } from './records.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ENTRIES = 1000;
const SCROLL_MS = 4000;
// Pixels per frame: about two entry rows, a brisk wheel.
const STEP = 60;
const LIST_ADDRESS = 'http://127.0.0.1:9/list/long';

const build = resolve(process.argv[2] ?? join(here, '..', 'build', 'release'));
const bin = join(build, 'tessaro');
const fake = join(build, 'bench', 'fake_ytdlp');
const shots = join(here, '..', 'artifacts', 'final');

// The answer the probe of LIST_ADDRESS gets: the shape the backend sends for
// a list, every entry on a loopback address nobody serves.
function listAnswer() {
  const entries = [];
  for (let i = 1; i <= ENTRIES; ++i) {
    entries.push({
      id: `e${i}`,
      url: `http://127.0.0.1:9/list/long/${i}`,
      title: `第 ${i} 集 · 一段足够长、要截断的标题，测试列表卡片的排版`,
      duration: 60 + (i % 3600),
    });
  }
  return {
    id: 'long',
    title: `一千个视频的合集`,
    uploader: '测试频道',
    webpage_url: LIST_ADDRESS,
    extractor: 'generic',
    is_playlist: true,
    playlist_count: ENTRIES,
    formats: [],
    subtitles: [],
    entries,
  };
}

async function startBackend(home) {
  const data = join(home, 'data', 'TessaroDownloader');
  await mkdir(data, { recursive: true });
  await mkdir(join(home, 'Downloads'), { recursive: true });
  // One download at a time, so all but one row wait; a proxy is set, so the
  // page looks for no proxy to suggest.
  const settings = settingsRecord(home, { proxy: 'http://127.0.0.1:9', max_concurrent: 1, ytdlp_path: fake });
  await writeFile(join(data, 'settings.json'), JSON.stringify(settings));
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      TESSARO_FAKE_LINES: '100000',
      TESSARO_FAKE_RATE: '50',
      TESSARO_FAKE_HOLD: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return { child, url: await serveAddress(child) };
}

// Frame gaps while `target` (an expression naming an element) is scrolled by
// STEP pixels every frame, turning at either end.
function scrollFrames(target) {
  return `new Promise((done) => {
    const box = ${target};
    // Measured once: reading the box's geometry in every frame would force
    // a layout of our own and count it against the page.
    const max = box.scrollHeight - box.clientHeight;
    const gaps = [];
    let last = performance.now();
    const end = last + ${SCROLL_MS};
    let dir = 1;
    let pos = 0;
    box.scrollTop = 0;
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      pos = Math.max(0, Math.min(max, pos + dir * ${STEP}));
      box.scrollTop = pos;
      if (pos >= max) dir = -1;
      else if (pos <= 0) dir = 1;
      if (now < end) requestAnimationFrame(tick);
      else done(gaps);
    };
    requestAnimationFrame(tick);
  })`;
}

const ENTRY_BOX = `document.querySelector('[role=list][aria-label="列表条目"]').parentElement`;
// The element that scrolls the main column: the first ancestor of the task
// stream that can scroll.
const MAIN_SCROLLER = `(() => {
  for (let el = document.querySelector('section[aria-label="任务流"]'); el; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (/(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight) return el;
  }
  return document.scrollingElement;
})()`;
const clickButton = (text) => `(() => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
  if (!button || button.disabled) return false;
  button.click();
  return true;
})()`;
const typeLinks = (text) => `(() => {
  const area = document.querySelector('textarea');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, ${JSON.stringify(text)});
  area.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
})()`;

function summary(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: gaps.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], over50: gaps.filter((g) => g > 50).length };
}

const home = await mkdtemp(join(tmpdir(), 'tessaro-list-page-'));
const { child, url } = await startBackend(home);
const answer = Buffer.from(JSON.stringify(listAnswer())).toString('base64');
const page = await startBrowser(join(home, 'chromium'), {
  windowSize: '1180,760',
  onEvent(message, send) {
    if (message.method !== 'Fetch.requestPaused') return;
    void send('Fetch.fulfillRequest', {
      requestId: message.params.requestId,
      responseCode: 200,
      responseHeaders: [{ name: 'Content-Type', value: 'application/json' }],
      body: answer,
    });
  },
});
let failed = false;
try {
  await page.send('Fetch.enable', { patterns: [{ urlPattern: '*/ipc/probe_url', requestStage: 'Request' }] });
  await page.goto(url.href);
  await page.waitFor(`!!document.querySelector('textarea')`);
  await page.evaluate(typeLinks(LIST_ADDRESS));
  await page.waitFor(`document.body.textContent.includes('播放列表 · ${ENTRIES} 个视频')`);
  await page.waitFor(clickButton(`显示全部 ${ENTRIES} 个`));
  await page.waitFor(`!document.body.textContent.includes('显示全部')`);
  await mkdir(shots, { recursive: true });
  await page.screenshot(join(shots, 'list-1000-all.png'));
  const list = summary(await page.evaluate(scrollFrames(ENTRY_BOX)));
  await page.screenshot(join(shots, 'list-1000-scrolled.png'));

  // Notes when the batch's answer arrives, then counts frames until the
  // stream's header names every row.
  const started = page.evaluate(`new Promise((done) => {
    const original = window.fetch;
    let answeredAt = null;
    window.fetch = async (...args) => {
      const res = await original(...args);
      if (String(args[0]).endsWith('/ipc/start_downloads')) answeredAt = performance.now();
      return res;
    };
    const watch = () => {
      const header = [...document.querySelectorAll('h3')].find((h) => h.textContent.startsWith('任务流'));
      if (answeredAt !== null && header && header.textContent.includes('· ${ENTRIES}')) {
        done(performance.now() - answeredAt);
      } else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  })`);
  await page.waitFor(clickButton(`下载 ${ENTRIES} 个`));
  const toRows = await started;
  await page.screenshot(join(shots, 'list-1000-rows.png'));
  const stream = summary(await page.evaluate(scrollFrames(MAIN_SCROLLER)));
  const pending = await page.evaluate(`(document.body.textContent.match(/等待开始…/g) ?? []).length`);

  const row = (name, s) =>
    `${name.padEnd(22)} ${String(s.frames).padStart(6)} ${s.p50.toFixed(1).padStart(8)} ${s.p95.toFixed(1).padStart(8)} ${s.max
      .toFixed(1)
      .padStart(8)} ${String(s.over50).padStart(7)}`;
  console.log(`a list of ${ENTRIES} entries shown in full, then ${ENTRIES} rows (one running, the rest waiting)`);
  console.log(`${'scrolling'.padEnd(22)} ${'frames'.padStart(6)} ${'p50 ms'.padStart(8)} ${'p95 ms'.padStart(8)} ${'max ms'.padStart(8)} ${'>50 ms'.padStart(7)}`);
  console.log(row('the list card', list));
  console.log(row(`the stream, ${ENTRIES} rows`, stream));
  console.log(`from the batch's answer to ${ENTRIES} rows shown: ${toRows.toFixed(0)} ms`);
  console.log(`rows waiting at the end: ${pending}`);
  failed = pending < ENTRIES - 1;
  if (process.env.BENCH_SUMMARY) {
    const { appendFile } = await import('node:fs/promises');
    await appendFile(
      process.env.BENCH_SUMMARY,
      `list card, ${ENTRIES} entries: scrolling frame p95 (ms)\t${list.p95.toFixed(1)}\t-\t-\tp50 ${list.p50.toFixed(1)}, ${list.over50} over 50 ms\n` +
        `stream, ${ENTRIES} waiting rows: scrolling frame p95 (ms)\t${stream.p95.toFixed(1)}\t-\t-\tp50 ${stream.p50.toFixed(1)}, ${stream.over50} over 50 ms\n` +
        `batch answer to ${ENTRIES} rows shown (ms)\t${toRows.toFixed(0)}\t-\t-\t-\n`,
    );
  }
} finally {
  await page.close();
  child.kill('SIGTERM');
  await new Promise((ok) => child.once('exit', ok));
  await rm(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
