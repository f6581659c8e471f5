// Audio only and "重新下载" end to end in browser mode: the real executable
// serves the page to Debian's Chromium and downloads with Debian's yt-dlp and
// ffmpeg from the loopback media server. Everything on the page is found and
// pressed the way a person would: by role, label and visible text.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, readdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect } from 'vitest';
import type { AppSettings, DownloadTask, HistoryItem } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  it,
  leftoverTools,
  makeMedia,
  startMediaServer,
  type App,
  type Backend,
  type MediaServer,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/artifacts/', import.meta.url));
const VIEWPORT = { width: 1180, height: 760 };
// Debian's yt-dlp is a Python program that takes seconds to start on a busy
// machine; a probe and a small download each run it once.
const TOOL_MS = 45_000;
// About 1.2 MB, fetched in some twenty seconds: slow enough to be caught in
// the middle, while the pieces the media server sends stay small against it.
const LONG_SECONDS = 60;
const THROTTLE = 64 * 1024;

let app: App;
let media: string;
let home: string | null = null;
let server: MediaServer | null = null;
let page: Page;

beforeAll(async () => {
  media = await makeMedia(LONG_SECONDS);
});

afterAll(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

it.beforeEach(({ app: current }) => {
  app = current;
  // A data folder a test prepared goes once the backends on it have stopped.
  app.afterStop(async () => {
    if (home) await rm(home, { recursive: true, force: true });
    home = null;
  });
});

afterEach(async () => {
  await server?.stop();
  server = null;
});

// A fresh data folder unless a test prepared one.
function start(dataHome?: string): Promise<Backend> {
  return app.start({
    home: dataHome,
    env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory' },
  });
}

// Writing metadata into a finished file rewrites it; without that, the file on
// disk must be the one the media server holds, byte for byte, also when it was
// put together from two attempts.
async function keepFilesAsServed(b: Backend): Promise<void> {
  const settings = (await callCommand(b, 'get_settings')).body as AppSettings;
  const saved = await callCommand(b, 'save_settings', { settings: { ...settings, embed_metadata: false } });
  expect(saved.status, JSON.stringify(saved.body)).toBe(200);
}

async function openPage(url: string): Promise<void> {
  page = await app.newPage(await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' }));
  await page.goto(url);
  await page.getByRole('textbox', { name: '链接' }).waitFor();
}

// Rows of the task stream named by the title they show. A retried download
// shows beside the row it came from, under the same title.
function rows(title: string) {
  return page.getByRole('region', { name: '任务流' }).getByRole('group', { name: title, exact: true });
}

function rowWith(title: string, badge: string) {
  return rows(title).filter({ has: page.getByText(badge, { exact: true }) });
}

async function rowAction(title: string, badge: string, action: string): Promise<void> {
  // The actions show while the pointer is over the row, as for a person.
  const row = rowWith(title, badge);
  await row.hover();
  await row.getByRole('button', { name: action, exact: true }).click();
}

async function screenshot(name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  // Cards, rows and toasts move in; let them settle.
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

async function parse(url: string): Promise<void> {
  await page.getByRole('textbox', { name: '链接' }).fill(url);
  await page.getByText('已解析 · 1 个').waitFor({ timeout: TOOL_MS });
}

async function startParsed(): Promise<void> {
  await page.getByRole('button', { name: /^下载/ }).click();
  await page.getByText('已加入 1 个下载任务').waitFor();
}

async function retried(): Promise<void> {
  await page.getByText('已重新加入下载').first().waitFor();
}

async function historyOf(b: Backend): Promise<HistoryItem[]> {
  return (await callCommand(b, 'get_history')).body as HistoryItem[];
}

async function tasksOf(b: Backend): Promise<DownloadTask[]> {
  return (await callCommand(b, 'list_tasks')).body as DownloadTask[];
}

// A file's SHA-256: comparing whole buffers of a megabyte element by element
// takes the matcher seconds.
async function digestOf(path: string): Promise<string> {
  return createHash('sha256').update(await readFile(path)).digest('hex');
}

async function codecsOf(path: string): Promise<string[]> {
  const { stdout } = await promisify(execFile)('ffprobe', [
    '-v', 'error', '-show_entries', 'stream=codec_type,codec_name', '-of', 'json', path,
  ]);
  return (JSON.parse(stdout) as { streams: { codec_type: string; codec_name: string }[] }).streams.map(
    (s) => `${s.codec_type}:${s.codec_name}`,
  );
}

describe('beyond the first version, in the page', { timeout: 240_000 }, () => {
  it('the audio tab downloads a real mp3 that the history labels as audio', async () => {
    const b = await start();
    server = await startMediaServer(media);
    await openPage(b.url);

    await page.getByRole('button', { name: '音频', exact: true }).click();
    const format = page.getByRole('combobox', { name: '音频格式' });
    // The settings' default audio format is chosen; quality and container are gone.
    expect(await format.inputValue()).toBe('mp3');
    expect(await page.getByRole('combobox', { name: '画质' }).count()).toBe(0);
    expect(await page.getByRole('combobox', { name: '格式', exact: true }).count()).toBe(0);

    await parse(`${server.origin}/clip.mp4`);
    await screenshot('audio-mode-light.png');
    // The theme follows the system by default.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await screenshot('audio-mode-dark.png');
    await page.emulateMedia({ colorScheme: 'light' });

    await startParsed();
    await rowWith('clip', '已完成').waitFor({ timeout: TOOL_MS });
    const [item] = await historyOf(b);
    expect(item).toMatchObject({ title: 'clip', status: 'completed', mode: '音频 · mp3' });
    expect(item!.output_path).toBe(join(b.home, 'Downloads', 'Tessaro', 'clip.mp3'));
    expect(await codecsOf(item!.output_path!)).toEqual(['audio:mp3']);
    expect(app.problems).toEqual([]);
  });

  it('retries a failed download, and a cancelled one of an earlier run, to completion', async () => {
    server = await startMediaServer(media);
    await copyFile(join(server.root, 'clip.mp4'), join(server.root, 'earlier.mp4'));
    // An earlier run left a cancelled download in the history; its request
    // went with that run, so the retry rebuilds it from the address.
    home = await mkdtemp(join(tmpdir(), 'tessaro-beyond-'));
    const now = Math.floor(Date.now() / 1000);
    const earlier: HistoryItem = {
      id: '6f1d2c4e-8a3b-4c5d-9e7f-0a1b2c3d4e5f',
      url: `${server.origin}/earlier.mp4`,
      title: '上次取消的',
      thumbnail: null,
      output_path: null,
      status: 'cancelled',
      mode: '视频 · 1080 · mp4',
      created_at: now - 3_600,
      finished_at: now - 3_500,
    };
    const historyPath = join(home, 'data', 'TessaroDownloader', 'history.json');
    await mkdir(dirname(historyPath), { recursive: true });
    await writeFile(historyPath, JSON.stringify([earlier], null, 2));
    const b = await start(home);
    await keepFilesAsServed(b);
    const downloads = join(b.home, 'Downloads', 'Tessaro');
    await openPage(b.url);
    await rowWith('上次取消的', '已取消').waitFor();

    // The site loses the file between the probe and the download, and gets it back later.
    await parse(`${server.origin}/clip.mp4`);
    const served = join(server.root, 'clip.mp4');
    const away = join(server.root, 'clip.mp4.away');
    await rename(served, away);
    await startParsed();
    const failed = rowWith('clip', '失败');
    await failed.waitFor({ timeout: TOOL_MS });
    await failed.getByText('视频不存在或已被删除（HTTP 404）。').waitFor();

    // Both kinds of row offer the retry: one under the pointer, the other
    // reached with the keyboard.
    await rowWith('上次取消的', '已取消').getByRole('button', { name: '重新下载' }).focus();
    await failed.hover();
    await failed.getByRole('button', { name: '重新下载' }).waitFor();
    await screenshot('retry-rows.png');

    await rename(away, served);
    await rowAction('clip', '失败', '重新下载');
    await retried();
    await rowWith('clip', '已完成').waitFor({ timeout: TOOL_MS });
    // The failed row stays as it was beside the new one.
    expect(await rowWith('clip', '失败').count()).toBe(1);
    expect(await digestOf(join(downloads, 'clip.mp4'))).toBe(await digestOf(served));

    await rowAction('上次取消的', '已取消', '重新下载');
    await retried();
    await rowWith('上次取消的', '已完成').waitFor({ timeout: TOOL_MS });
    expect(await rowWith('上次取消的', '已取消').count()).toBe(1);
    expect(await digestOf(join(downloads, 'earlier.mp4'))).toBe(await digestOf(join(server.root, 'earlier.mp4')));

    // Every attempt has its own entry; the earlier run's stays untouched.
    const history = await historyOf(b);
    expect(history.map((h) => [h.title, h.status]).sort()).toEqual(
      [
        ['clip', 'completed'],
        ['clip', 'failed'],
        ['上次取消的', 'cancelled'],
        ['上次取消的', 'completed'],
      ].sort(),
    );
    expect(history.find((h) => h.id === earlier.id)).toEqual(earlier);
    expect(app.problems).toEqual([]);
  });

  it('resumes a cancelled download when it is retried instead of fetching it again', async () => {
    const b = await start();
    await keepFilesAsServed(b);
    server = await startMediaServer(media, { throttle: THROTTLE });
    const size = (await stat(join(server.root, 'long.mp4'))).size;
    const downloads = join(b.home, 'Downloads', 'Tessaro');
    await openPage(b.url);

    await parse(`${server.origin}/long.mp4`);
    await startParsed();
    await expect
      .poll(async () => (await tasksOf(b))[0]?.progress ?? 0, { timeout: TOOL_MS, interval: 200 })
      .toBeGreaterThanOrEqual(50);
    await rowAction('long', '下载中', '取消');
    await rowWith('long', '已取消').waitFor();
    const atCancel = (await server.served())['/long.mp4'] ?? 0;
    // Caught in the middle, with the part kept for later.
    expect(atCancel).toBeGreaterThan(size * 0.45);
    expect(atCancel).toBeLessThan(size * 0.95);
    expect(await readdir(downloads)).toEqual(['long.mp4.part']);

    await rowAction('long', '已取消', '重新下载');
    await retried();
    await rowWith('long', '已完成').waitFor({ timeout: 60_000 });

    // Started over, the file would have gone out one and a half times at
    // least; resumed, only the probes' first pieces come on top of it once.
    const total = (await server.served())['/long.mp4'] ?? 0;
    expect(total).toBeGreaterThanOrEqual(size);
    expect(total).toBeLessThan(size * 1.25);
    expect(await readdir(downloads)).toEqual(['long.mp4']);
    expect(await digestOf(join(downloads, 'long.mp4'))).toBe(await digestOf(join(server.root, 'long.mp4')));
    expect(app.problems).toEqual([]);
  });

  it('carries three running downloads over a stop with SIGTERM and finishes them under their ids', async () => {
    server = await startMediaServer(media, { throttle: THROTTLE });
    const titles = ['first', 'second', 'third'];
    for (const title of titles)
      await copyFile(join(server.root, 'long.mp4'), join(server.root, `${title}.mp4`));
    const size = (await stat(join(server.root, 'long.mp4'))).size;
    home = await mkdtemp(join(tmpdir(), 'tessaro-beyond-'));
    const first = await start(home);
    await keepFilesAsServed(first);
    // All three at once, so that the stop finds every one of them running.
    const settings = (await callCommand(first, 'get_settings')).body as AppSettings;
    const saved = await callCommand(first, 'save_settings', { settings: { ...settings, max_concurrent: 3 } });
    expect(saved.status, JSON.stringify(saved.body)).toBe(200);
    const downloads = join(first.home, 'Downloads', 'Tessaro');
    const queuePath = join(dirname(first.settingsPath), 'queue.json');
    const marks = [home, `127.0.0.1:${server.port}`];
    await openPage(first.url);

    const addresses = titles.map((t) => `${server!.origin}/${t}.mp4`);
    await page.getByRole('textbox', { name: '链接' }).fill(addresses.join('\n'));
    await page.getByText('已解析 · 3 个').waitFor({ timeout: TOOL_MS });
    await page.getByRole('button', { name: /^下载/ }).click();
    await page.getByText('已加入 3 个下载任务').waitFor();
    for (const title of titles) await rowWith(title, '下载中').waitFor({ timeout: TOOL_MS });
    // Well into every file, so that starting over could not pass for resuming.
    await expect
      .poll(async () => Math.min(...(await tasksOf(first)).map((t) => t.progress ?? 0)), {
        timeout: TOOL_MS,
        interval: 200,
      })
      .toBeGreaterThanOrEqual(40);
    const running = await tasksOf(first);
    expect(running.map((t) => [t.title, t.status]).sort()).toEqual(titles.map((t) => [t, 'running']));
    const idOf = new Map(running.map((t) => [t.title, t.id]));
    await screenshot('queue-before-stop.png');

    // The system stops the application, as at a log-out.
    await app.stop(first);
    expect(await leftoverTools(marks)).toEqual([]);
    const queue = JSON.parse(await readFile(queuePath, 'utf8')) as { id: string; title: string }[];
    expect(queue.map((q) => [q.title, q.id])).toEqual(titles.map((t) => [t, idOf.get(t)]));
    const atStop = await server.served();
    const parts = (await readdir(downloads)).sort();
    expect(parts).toEqual(titles.map((t) => `${t}.mp4.part`).sort());

    // Started again on the same data, the page shows the same three carrying on.
    const second = await start(home);
    await page.goto(second.url);
    for (const title of titles) await rowWith(title, '已完成').waitFor({ timeout: 60_000 });
    await screenshot('queue-after-restart.png');
    for (const title of titles) expect(await rows(title).count()).toBe(1);

    const tasks = await tasksOf(second);
    expect(tasks.map((t) => [t.title, t.id, t.status]).sort()).toEqual(
      titles.map((t) => [t, idOf.get(t), 'completed']),
    );
    // Stopped is not ended: the stop left no cancelled or failed entries.
    const history = await historyOf(second);
    expect(history.map((h) => [h.title, h.id, h.status]).sort()).toEqual(
      titles.map((t) => [t, idOf.get(t), 'completed']),
    );
    // Each task leaves the file once its history entry is written.
    await expect.poll(async () => JSON.parse(await readFile(queuePath, 'utf8'))).toEqual([]);
    expect(await leftoverTools(marks)).toEqual([]);

    const served = await server.served();
    const original = await digestOf(join(server.root, 'long.mp4'));
    expect((await readdir(downloads)).sort()).toEqual(titles.map((t) => `${t}.mp4`).sort());
    for (const title of titles) {
      expect(await digestOf(join(downloads, `${title}.mp4`)), title).toBe(original);
      // Started over, a file would have gone out at least 1.4 times; resumed,
      // only the first pieces of the probe and of each run's look at the
      // address come on top of it once.
      const total = served[`/${title}.mp4`] ?? 0;
      expect(atStop[`/${title}.mp4`], title).toBeGreaterThan(size * 0.4);
      expect(total, title).toBeGreaterThanOrEqual(size);
      expect(total, title).toBeLessThan(size * 1.25);
    }
    expect(app.problems).toEqual([]);
  });
});
