// One person's afternoon with the application, end to end in browser mode: the
// real executable serves the page to Debian's Chromium and downloads with
// Debian's yt-dlp and ffmpeg from the loopback media server. Everything is
// found and pressed the way a person would: by role, label and visible text.
import { copyFile, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect } from 'vitest';
import type { AppSettings, DownloadTask, HistoryItem } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  it,
  leftoverTools,
  makeMedia,
  startMediaServer,
  toolProcesses,
  type App,
  type Backend,
  type MediaServer,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/artifacts/', import.meta.url));
const LINK_PLACEHOLDER = '粘贴链接（一行一个），自动解析视频信息';
const VIEWPORT = { width: 1180, height: 760 };
// Debian's yt-dlp is a Python program that takes seconds to start on a busy
// machine; a probe and a small download each run it once.
const TOOL_MS = 45_000;
// Long and slow enough that a download is still running when the test acts on it.
const LONG_SECONDS = 40;
const THROTTLE = 100 * 1024;

let app: App;
let media: string;
let home: string | null = null;
let backend: Backend | null = null;
let server: MediaServer | null = null;
let front: EventDropper | null = null;
let context: BrowserContext | null = null;
let page: Page;

beforeAll(async () => {
  media = await makeMedia(LONG_SECONDS);
});

afterAll(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

it.beforeEach(({ app: current }) => {
  app = current;
  context = null;
  backend = null;
  // The data folder goes once the backends on it have stopped.
  app.afterStop(async () => {
    if (home) await rm(home, { recursive: true, force: true });
    home = null;
  });
});

afterEach(async () => {
  await Promise.all([server?.stop(), front?.close()]);
  server = front = null;
});

async function stopBackend(): Promise<void> {
  if (!backend) return;
  const stopping = backend;
  backend = null;
  await app.stop(stopping);
}

// The same data folder across restarts, so a second start finds the first
// one's settings and history.
async function start(): Promise<Backend> {
  home ??= await mkdtemp(join(tmpdir(), 'tessaro-journey-'));
  backend = await app.start({
    home,
    env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory' },
  });
  return backend;
}

async function openPage(url: string): Promise<void> {
  context ??= await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  page = await app.newPage(context);
  await page.goto(url);
  await linkBox().waitFor();
}

function linkBox() {
  return page.getByPlaceholder(LINK_PLACEHOLDER);
}

// A row of the task stream: a group named by the title it shows.
function row(title: string) {
  return page.getByRole('region', { name: '任务流' }).getByRole('group', { name: title, exact: true });
}

function streamHeader(count: number) {
  return page.getByText(`任务流 · ${count}`);
}

async function rowAction(title: string, action: string): Promise<void> {
  // The actions show while the pointer is over the row, as for a person.
  await row(title).hover();
  await row(title).getByRole('button', { name: action, exact: true }).click();
}

async function screenshot(name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  // Rows, toasts and the drawer move in; let them settle.
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

async function paste(text: string): Promise<void> {
  await linkBox().fill(text);
}

async function downloadParsed(count: number): Promise<void> {
  await page.getByText(`已解析 · ${count} 个`).waitFor({ timeout: TOOL_MS });
  await page.getByRole('button', { name: /^下载/ }).click();
  // An earlier batch's toast may still be up; the emptied link box is this one's sign.
  await expect.poll(() => linkBox().inputValue()).toBe('');
  await page.getByText(`已加入 ${count} 个下载任务`).first().waitFor();
}

async function jsonFile<T>(path: string): Promise<T> {
  return JSON.parse(await readFile(path, 'utf8')) as T;
}

async function tasksOf(b: Backend): Promise<DownloadTask[]> {
  return (await callCommand(b, 'list_tasks')).body as DownloadTask[];
}

describe('a person downloading with the page', { timeout: 240_000 }, () => {
  it('downloads, keeps the finished rows across a restart, deletes, clears and changes every setting', async () => {
    let b = await start();
    server = await startMediaServer(media);
    await copyFile(join(server.root, 'clip.mp4'), join(server.root, 'second.mp4'));
    await openPage(b.url);

    await paste(`${server.origin}/clip.mp4\n${server.origin}/second.mp4`);
    await downloadParsed(2);
    for (const title of ['clip', 'second'])
      await row(title).getByText('已完成', { exact: true }).waitFor({ timeout: TOOL_MS });
    await streamHeader(2).waitFor();
    // A finished row can be played and shown in the file manager.
    await row('clip').hover();
    for (const action of ['播放', '在文件管理器中显示'])
      await row('clip').getByRole('button', { name: action, exact: true }).waitFor();
    await screenshot('stream-light.png');

    // The backend forgets its tasks when it stops; the rows come back from history.
    await stopBackend();
    b = await start();
    await page.goto(b.url);
    for (const title of ['clip', 'second'])
      await row(title).getByText('已完成', { exact: true }).waitFor();
    expect((await tasksOf(b)).length).toBe(0);

    // Settings, through the drawer. The theme shows only once saved.
    await page.getByRole('button', { name: '打开设置' }).click();
    const drawer = page.getByRole('dialog', { name: '偏好设置' });
    await drawer.getByRole('heading', { name: '下载位置' }).waitFor();
    await screenshot('settings-light.png');
    await drawer.getByLabel('并发数').fill('3');
    await drawer.getByLabel('速度限制').fill('2M');
    await drawer.getByLabel('代理服务器').fill('http://127.0.0.1:7890');
    await drawer.getByRole('button', { name: '暗色', exact: true }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);

    // A cookie test that fails says why, in place.
    await drawer.getByLabel('浏览器 Cookies').selectOption('firefox');
    await drawer.getByRole('button', { name: '测试', exact: true }).click();
    await drawer.getByText('未检测到 firefox 浏览器或其数据目录').waitFor({ timeout: TOOL_MS });

    await drawer.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('设置已保存').waitFor();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    const saved = await jsonFile<AppSettings>(b.settingsPath);
    expect(saved).toMatchObject({
      max_concurrent: 3,
      speed_limit: '2M',
      proxy: 'http://127.0.0.1:7890',
      theme: 'dark',
      cookies_from_browser: 'firefox',
    });
    await screenshot('settings-dark.png');
    await drawer.getByRole('button', { name: '关闭' }).click();
    await drawer.waitFor({ state: 'hidden' });
    await screenshot('stream-dark.png');

    // Delete one finished row.
    await rowAction('second', '删除');
    await row('second').waitFor({ state: 'detached' });
    await streamHeader(1).waitFor();
    expect((await jsonFile<HistoryItem[]>(b.historyPath)).map((h) => h.title)).toEqual(['clip']);

    // Clearing asks first; declining leaves everything as it was.
    await page.getByRole('button', { name: '清空历史' }).click();
    const confirm = page.getByRole('alertdialog', { name: '确定清空全部历史？' });
    await confirm.waitFor();
    await screenshot('clear-confirm.png');
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '清空历史' }).click();
    await confirm.getByRole('button', { name: '取消' }).click();
    await confirm.waitFor({ state: 'detached' });
    await row('clip').waitFor();
    expect(await jsonFile<HistoryItem[]>(b.historyPath)).toHaveLength(1);

    await page.getByRole('button', { name: '清空历史' }).click();
    await confirm.getByRole('button', { name: '清空', exact: true }).click();
    await page.getByText('已清空', { exact: true }).waitFor();
    await row('clip').waitFor({ state: 'detached' });
    // With no rows left the stream is gone altogether.
    await page.getByRole('region', { name: '任务流' }).waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: '清空历史' }).count()).toBe(0);
    expect(await jsonFile<HistoryItem[]>(b.historyPath)).toEqual([]);
    expect(app.problems).toEqual([]);
  });

  it('cancels a throttled download from its row, and catches up after the event stream was lost', async () => {
    const b = await start();
    server = await startMediaServer(media, { throttle: THROTTLE });
    await copyFile(join(server.root, 'long.mp4'), join(server.root, 'other.mp4'));
    front = await startEventDropper(b);
    await openPage(`${front.origin}/#token=${b.token}`);
    const marks = [b.home, `127.0.0.1:${server.port}`];

    await paste(`${server.origin}/long.mp4`);
    await downloadParsed(1);
    await row('long').getByText('下载中', { exact: true }).waitFor({ timeout: TOOL_MS });
    await expect.poll(() => toolProcesses(marks).length, { timeout: TOOL_MS }).toBeGreaterThan(0);
    await rowAction('long', '取消');
    await page.getByText('任务已取消').waitFor();
    await row('long').getByText('已取消', { exact: true }).first().waitFor();
    expect(await leftoverTools(marks)).toEqual([]);

    await paste(`${server.origin}/other.mp4`);
    await downloadParsed(1);
    await row('other').getByText('下载中', { exact: true }).waitFor({ timeout: TOOL_MS });

    // The stream breaks and stays down while the download is cancelled from
    // elsewhere, so the page never hears of it; then it comes back.
    front.holdEvents();
    front.dropEvents();
    // The page tries again by itself, and is kept waiting.
    await expect.poll(() => front!.waiting(), { timeout: 15_000 }).toBe(1);
    const [task] = (await tasksOf(b)).filter((t) => t.status === 'running');
    expect(await callCommand(b, 'cancel_download', { taskId: task!.id })).toEqual({ status: 200, body: null });
    await expect.poll(async () => (await tasksOf(b)).find((t) => t.id === task!.id)?.status).toBe('cancelled');
    await page.waitForTimeout(1_000);
    expect(await row('other').getByText('下载中', { exact: true }).count()).toBe(1);

    front.releaseEvents();
    await row('other').getByText('已取消', { exact: true }).first().waitFor({ timeout: 15_000 });
    expect(await leftoverTools(marks)).toEqual([]);
    expect(app.problems).toEqual([]);
  });
});

interface EventDropper {
  origin: string;
  // Cuts every open event stream, as a network hiccup would.
  dropEvents(): void;
  // Keeps new event streams waiting until released.
  holdEvents(): void;
  // How many event streams are kept waiting.
  waiting(): number;
  releaseEvents(): void;
  close(): Promise<void>;
}

// A loopback front for the backend that the page is opened through, so the
// test can break the page's event stream. Host and Origin are rewritten to the
// backend's own, which it checks.
async function startEventDropper(b: Backend): Promise<EventDropper> {
  const streams = new Set<ServerResponse>();
  let held: (() => void)[] | null = null;
  let origin = '';

  const pass = (req: IncomingMessage, res: ServerResponse) => {
    const headers = { ...req.headers, host: `127.0.0.1:${b.port}` };
    if (headers.origin) headers.origin = b.origin;
    if (headers.referer) headers.referer = headers.referer.replace(origin, b.origin);
    const upstream = forward(
      { host: '127.0.0.1', port: b.port, path: req.url, method: req.method, headers },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        // Node holds a head back until the first body bytes, and an idle
        // event stream may send none for a long time.
        res.flushHeaders();
        answer.pipe(res);
        if (req.url?.startsWith('/events')) {
          streams.add(res);
          res.once('close', () => {
            streams.delete(res);
            answer.destroy();
          });
        }
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  };

  const httpServer: Server = createServer((req, res) => {
    if (held && req.url?.startsWith('/events')) held.push(() => pass(req, res));
    else pass(req, res);
  });
  await new Promise<void>((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(httpServer.address() as AddressInfo).port}`;
  return {
    origin,
    dropEvents() {
      for (const res of streams) res.destroy();
    },
    holdEvents() {
      held = [];
    },
    waiting: () => held?.length ?? 0,
    releaseEvents() {
      const waiting = held ?? [];
      held = null;
      for (const go of waiting) go();
    },
    close() {
      for (const res of streams) res.destroy();
      return new Promise((resolve) => {
        httpServer.close(() => resolve());
        httpServer.closeAllConnections();
      });
    },
  };
}
