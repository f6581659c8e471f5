// The main screen end to end in browser mode: the real executable serves the
// page to Debian's Chromium, probes and downloads with Debian's yt-dlp from the
// loopback media server, installs yt-dlp from a loopback HTTPS release folder
// when the system's is hidden from it, and suggests a proxy found on a
// loopback port. Everything is found and pressed the way a person would.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, statSync } from 'node:fs';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer, type Server, type Socket } from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect } from 'vitest';
import type { AppSettings, HistoryItem, ProgressUpdate, YtDlpStatus } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  cannotHideSystemYtDlp,
  hidingSystemYtDlp,
  it,
  listenEvents,
  makeMedia,
  startMediaServer,
  startOtherSite,
  startReleaseServer,
  type App,
  type Backend,
  type BackendOptions,
  type EventListener,
  type MediaServer,
  type OtherSite,
  type ReleaseServer,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/artifacts/', import.meta.url));

const LINK_PLACEHOLDER = '粘贴链接（一行一个），自动解析视频信息';
const NOT_FOUND_ADVICE = '视频不存在或已被删除（HTTP 404）。';
const INSTALL_TITLE = '首次使用，需要下载 yt-dlp 内核';
// The native window's first size, so the screenshots show what a user sees.
const VIEWPORT = { width: 1180, height: 760 };
// More than the 600 ms pause before probing, with room for a slow machine: a
// probe that was going to start has started by then.
const PAST_PROBE_PAUSE_MS = 2_000;
// A probe runs Debian's yt-dlp, a Python program that takes a few seconds to
// start on a busy machine.
const PROBE_MS = 30_000;

let app: App;
let media: string;
// What the running test started, stopped again after it whatever happened
// (its backends and pages by the shared set-up, app).
let server: MediaServer | null = null;
let listener: EventListener | null = null;
let release: ReleaseServer | null = null;
let other: OtherSite | null = null;
let proxyPort: Server | null = null;
let page: Page;
// Uncaught exceptions and console errors of the page (app.problems) leave out
// those a test expects (`expectedConsole`).
let expectedConsole: RegExp | null = null;

beforeAll(async () => {
  media = await makeMedia();
});

afterAll(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

it.beforeEach(({ app: current }) => {
  app = current;
  expectedConsole = null;
});

afterEach(async () => {
  listener?.close();
  listener = null;
  await Promise.all([server?.stop(), release?.stop(), other?.close(), closeServer(proxyPort)]);
  server = release = other = proxyPort = null;
});

function closeServer(s: Server | null): Promise<void> {
  if (!s) return Promise.resolve();
  return new Promise((resolve) => s.close(() => resolve()));
}

// A backend that sees no proxy of this machine's: no proxy variables, and the
// desktop's proxy settings read from GLib's in-memory store, which holds only
// the defaults ("none").
function start(options: BackendOptions = {}): Promise<Backend> {
  return app.start({
    ...options,
    env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory', ...options.env },
  });
}

// Opens the page of `backend` in a fresh browser context and waits for the
// title bar and the link card.
async function openPage(b: Backend): Promise<Page> {
  const context = await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  page = await app.newPage(context, () => expectedConsole);
  await page.goto(b.url);
  await page.getByRole('button', { name: '打开设置' }).waitFor();
  await linkBox().waitFor();
  return page;
}

function linkBox() {
  return page.getByPlaceholder(LINK_PLACEHOLDER);
}

async function screenshot(name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  // Toasts and cards fade in; let them settle so the picture shows the end state.
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

// A parsed card: a group named by its video's title, or by its address while
// it shows an error. Every card that is not loading has a "移除" button, and a
// loading one a spinner labelled "解析中".
function card(name: string) {
  return page.getByRole('group', { name, exact: true });
}

// The shown <img> elements that have finished and have no picture: what a
// person sees as a broken image.
function brokenImages(): Promise<string[]> {
  return page.evaluate(() =>
    [...document.images]
      .filter((img) => {
        const box = img.getBoundingClientRect();
        const style = getComputedStyle(img);
        const shown =
          box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.opacity !== '0';
        return shown && img.complete && img.naturalWidth === 0;
      })
      .map((img) => img.src),
  );
}

async function streamKinds(path: string): Promise<string[]> {
  const { stdout } = await promisify(execFile)('ffprobe', [
    '-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'json', path,
  ]);
  const { streams } = JSON.parse(stdout) as { streams: { codec_type: string }[] };
  return streams.map((s) => s.codec_type).sort();
}

describe('main screen', { timeout: 120_000 }, () => {
  it('probes pasted addresses into cards, drops a failed one and downloads the other', async () => {
    const b = await start();
    server = await startMediaServer(media);
    listener = await listenEvents(b);
    await openPage(b);
    const good = `${server.origin}/clip.mp4`;
    const missing = `${server.origin}/missing.mp4`;

    await linkBox().fill(`${good}\n${missing}`);
    // The good address's card carries the title yt-dlp found; the missing
    // one's carries the backend's advice.
    await card('clip').getByText('clip', { exact: true }).waitFor({ timeout: PROBE_MS });
    await card(missing).getByText(NOT_FOUND_ADVICE).waitFor({ timeout: PROBE_MS });
    await card(missing).getByText(missing, { exact: true }).waitFor();
    await page.getByText('已解析 · 1 个').waitFor();
    // One card can be downloaded, so the button names no count.
    const startButton = page.getByRole('button', { name: '下载', exact: true });
    await startButton.waitFor();

    await screenshot('main-light.png');
    // The theme follows the system by default, so the same screen turns dark
    // with the system's preference.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await screenshot('main-dark.png');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));

    await card(missing).getByTitle('移除').click();
    await card(missing).waitFor({ state: 'detached' });
    expect(await page.getByText(NOT_FOUND_ADVICE).count()).toBe(0);
    expect(await linkBox().inputValue()).toBe(good);
    // The rewritten text is probed again after the pause, and the good card
    // keeps its result: one card is left, with its own "移除", none loading.
    await page.waitForTimeout(PAST_PROBE_PAUSE_MS);
    expect(await page.getByTitle('移除').count()).toBe(1);
    await card('clip').waitFor();
    expect(await page.getByText('解析中').count()).toBe(0);

    await startButton.click();
    await page.getByText('已加入 1 个下载任务').waitFor();
    // A batch that started in full empties the text area and the cards.
    await expect.poll(() => linkBox().inputValue()).toBe('');
    expect(await page.getByText('已解析').count()).toBe(0);

    const last = await listener.waitFor(
      (e) =>
        e.name === 'download://progress' &&
        ['completed', 'failed', 'cancelled'].includes((e.data as ProgressUpdate).status),
      'ending the download',
    );
    expect(last.data, b.stderr()).toMatchObject({ status: 'completed', percent: 100 });
    const downloads = join(b.home, 'Downloads', 'Tessaro');
    // The 1080p choice may remux, so the file is checked as a clip, not byte
    // for byte.
    expect(await streamKinds(join(downloads, 'clip.mp4'))).toEqual(['audio', 'video']);
    // The request was built from the card and the settings: the page's
    // address, the probed title and the default quality and container.
    // The file follows the download's last event rather than holding it up.
    await expect
      .poll(async () => JSON.parse(await readFile(b.historyPath, 'utf8')) as HistoryItem[])
      .toEqual([
        expect.objectContaining({
          url: good,
          title: 'clip',
          status: 'completed',
          mode: '视频 · 1080 · mp4',
          output_path: join(downloads, 'clip.mp4'),
        }),
      ]);
    expect(app.problems).toEqual([]);
  });

  it('shows the placeholder instead of a cover that the policy blocks', async () => {
    const b = await start();
    server = await startMediaServer(media);
    other = await startOtherSite();
    // A page whose video names an http: cover on another origin: yt-dlp
    // reports it as the thumbnail, and the page's policy admits only https:.
    const cover = `${other.origin}/pixel.png`;
    await writeFile(
      join(server.root, 'beach.html'),
      `<!DOCTYPE html><html><head><meta charset="utf-8"><title>海边的片段</title></head>
<body><video poster="${cover}" src="clip.mp4" controls></video></body></html>\n`,
    );
    const probed = await callCommand(b, 'probe_url', { url: `${server.origin}/beach.html` });
    expect(probed.body).toMatchObject({ thumbnail: cover });
    // The browser reports the refused cover; that is the policy at work.
    expectedConsole = /Content Security Policy directive: "img-src /;

    await openPage(b);
    await linkBox().fill(`${server.origin}/beach.html`);
    await page.getByText(/^海边的片段/).waitFor({ timeout: PROBE_MS });
    await page.getByRole('button', { name: '下载', exact: true }).waitFor();
    // Until the refusal is in, an image may be on its way; after it, none
    // may show broken.
    await expect.poll(brokenImages, { timeout: 5_000 }).toEqual([]);
    await page.waitForTimeout(500);
    expect(await brokenImages()).toEqual([]);
    // Refused before anything left the browser.
    expect(other.hits).toEqual([]);
    expect(app.problems).toEqual([]);
  });
});

// The platform's self-contained build, as the installer asks for it.
function assetName(): string {
  return process.arch === 'arm64' ? 'yt-dlp_linux_aarch64' : 'yt-dlp_linux';
}

// The "build" the loopback release serves: a script that runs Debian's yt-dlp
// module, which stays reachable while the system's yt-dlp command is hidden.
const ASSET = '#!/bin/sh\nexec /usr/bin/python3 -m yt_dlp "$@"\n';

describe('first run without yt-dlp', { timeout: 120_000 }, () => {
  it('installs yt-dlp from the release folder and then probes what was typed', async ({ skip }) => {
    const why = cannotHideSystemYtDlp();
    if (why) skip(`the system's yt-dlp cannot be hidden from the backend: ${why}`);

    const name = assetName();
    const sha = createHash('sha256').update(ASSET).digest('hex');
    release = await startReleaseServer({ [name]: ASSET, 'SHA2-256SUMS': `${sha}  ${name}\n` });
    server = await startMediaServer(media);
    const b = await start({
      wrap: hidingSystemYtDlp(),
      env: { TESSARO_YTDLP_RELEASE_URL: release.url, CURL_CA_BUNDLE: release.caFile },
    });
    const before = await callCommand(b, 'check_ytdlp');
    expect(before.body, 'the system yt-dlp is still visible to the backend').toMatchObject({
      installed: false,
    });

    await openPage(b);
    await page.getByText(INSTALL_TITLE).waitFor();
    const installButton = page.getByRole('button', { name: '一键安装' });
    await installButton.waitFor();
    // Not probed while yt-dlp is missing: no card, not even a loading one.
    const good = `${server.origin}/clip.mp4`;
    await linkBox().fill(good);
    await page.waitForTimeout(PAST_PROBE_PAUSE_MS);
    expect(await page.getByTitle('移除').count()).toBe(0);
    expect(await page.getByLabel('解析中').count()).toBe(0);
    expect(await page.getByText(/解析中|已解析/).count()).toBe(0);
    await screenshot('install-notice.png');

    // Every percent the notice shows, in order, however briefly: the small
    // file arrives in a fraction of a second.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { percentsSeen: string[] }).percentsSeen = seen;
      const look = () => {
        for (const el of document.querySelectorAll('body *')) {
          const text = el.textContent?.trim() ?? '';
          if (el.children.length === 0 && /^\d{1,3}\s*%$/.test(text) && seen.at(-1) !== text)
            seen.push(text);
        }
      };
      new MutationObserver(look).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await installButton.click();
    await page.getByText('yt-dlp 已就绪').waitFor();
    const percents = await page.evaluate(
      () => (window as unknown as { percentsSeen: string[] }).percentsSeen,
    );
    expect(percents[0]).toBe('0%');
    const numbers = percents.map((p) => Number.parseInt(p, 10));
    expect(numbers).toEqual([...numbers].sort((x, y) => x - y));
    expect(numbers.every((n) => n <= 100)).toBe(true);

    // The new status hides the notice, and what was typed is probed without
    // another keystroke.
    await page.getByText(INSTALL_TITLE).waitFor({ state: 'detached' });
    await card('clip').waitFor({ timeout: PROBE_MS });
    expect(await linkBox().inputValue()).toBe(good);

    const installed = join(b.home, '.tessaro', 'bin', name);
    expect(await readFile(installed, 'utf8')).toBe(ASSET);
    expect(statSync(installed).mode & 0o777).toBe(0o755);
    expect(existsSync(`${installed}.tmp`)).toBe(false);
    const after = (await callCommand(b, 'check_ytdlp')).body as YtDlpStatus;
    expect(after).toMatchObject({ installed: true, path: installed });
    expect(app.problems).toEqual([]);
  });
});

// The first port that proxy detection tries, and the label it gives it.
const PROXY = { port: 7890, label: 'Clash / ClashX / Mihomo' };

// Listens on 127.0.0.1:`port` and hangs up on every caller; null when the port
// is taken.
function listenOn(port: number): Promise<Server | null> {
  return new Promise((resolve, reject) => {
    const s = createServer((socket: Socket) => socket.destroy());
    s.once('error', (e: NodeJS.ErrnoException) =>
      e.code === 'EADDRINUSE' ? resolve(null) : reject(e),
    );
    s.listen(port, '127.0.0.1', () => resolve(s));
  });
}

describe('proxy suggestion', { timeout: 120_000 }, () => {
  it('suggests a proxy client listening on loopback and saves it when enabled', async ({ skip }) => {
    proxyPort = await listenOn(PROXY.port);
    if (!proxyPort)
      skip(
        `127.0.0.1:${PROXY.port} is taken by another program, ` +
          'which the suggestion would name instead',
      );
    const url = `http://127.0.0.1:${PROXY.port}`;
    const b = await start();

    await openPage(b);
    await page.getByText(`检测到代理：${PROXY.label}`).waitFor();
    await page.getByText(url, { exact: true }).waitFor();
    await screenshot('proxy-suggestion.png');

    await page.getByRole('button', { name: '启用' }).click();
    await page.getByText('代理已启用').waitFor();
    await page.getByText('检测到代理：').waitFor({ state: 'detached' });
    // The toast's description names the address that was saved.
    await page.getByText(url, { exact: true }).waitFor();
    const onDisk = JSON.parse(await readFile(b.settingsPath, 'utf8')) as AppSettings;
    expect(onDisk.proxy).toBe(url);
    expect(app.problems).toEqual([]);
  });
});
