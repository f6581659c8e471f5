// Lists end to end in browser mode: a page holding three videos is a list to
// yt-dlp's generic reader; pasted into the page it becomes a list card, and
// the checked entries download as rows of their own into the list's folder.
// A second test answers the probes in the browser itself with lists no
// loopback page could make (a thousand entries, entries without an address)
// and the choice between a video and its list, and keeps their screenshots.
import { copyFile, mkdir, readdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect } from 'vitest';
import type { DownloadTask, PlaylistEntry, VideoInfo } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  it,
  makeMedia,
  startMediaServer,
  type App,
  type Backend,
  type MediaServer,
} from './support';

const SHOTS = fileURLToPath(new URL('../../artifacts/final/', import.meta.url));
const LINK_PLACEHOLDER = '粘贴链接（一行一个），自动解析视频信息';
const VIEWPORT = { width: 1180, height: 760 };
// A probe runs Debian's yt-dlp, a Python program that takes a few seconds to
// start on a busy machine; a download of the small clip a few more.
const PROBE_MS = 30_000;
const DOWNLOAD_MS = 90_000;

let app: App;
let media: string;
let server: MediaServer | null = null;
let page: Page;

beforeAll(async () => {
  media = await makeMedia();
});

afterAll(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

it.beforeEach(({ app: current }) => {
  app = current;
});

afterEach(async () => {
  await server?.stop();
  server = null;
});

async function openPage(): Promise<Backend> {
  const backend = await app.start({ env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory' } });
  page = await app.newPage(await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' }));
  await page.goto(backend.url);
  await linkBox().waitFor();
  return backend;
}

const linkBox = () => page.getByPlaceholder(LINK_PLACEHOLDER);
const card = (name: string) => page.getByRole('group', { name, exact: true });
const entry = (name: string) => page.getByRole('checkbox', { name, exact: true });
const button = (name: string) => page.getByRole('button', { name, exact: true });

async function screenshot(name: string): Promise<void> {
  await mkdir(SHOTS, { recursive: true });
  // Cards and toasts fade in; the picture should show where they settle.
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(SHOTS, name), fullPage: true });
}

describe('lists', { timeout: 180_000 }, () => {
  it('lists a page of three videos, and downloads the two left checked into the list folder', async () => {
    const b = await openPage();
    server = await startMediaServer(media);
    // Like the media fixture's list page, but each <video> its own file: two
    // entries that yt-dlp names alike would share one file name in the
    // folder, and two downloads of one name at once trip over each other.
    for (const name of ['first', 'second', 'third']) {
      await copyFile(join(server.root, 'clip.mp4'), join(server.root, `${name}.mp4`));
    }
    await writeFile(
      join(server.root, 'three.html'),
      `<!DOCTYPE html><html><head><meta charset="utf-8"><title>三个视频</title></head><body>
<video src="first.mp4"></video>
<video src="second.mp4"></video>
<video src="third.mp4"></video>
</body></html>\n`,
    );
    await linkBox().fill(`${server.origin}/three.html`);
    const list = card('三个视频');
    await list.getByText('播放列表 · 3 个视频').waitFor({ timeout: PROBE_MS });
    const titles = ['三个视频 (1)', '三个视频 (2)', '三个视频 (3)'];
    for (const title of titles) expect(await entry(title).isChecked()).toBe(true);
    await button('下载 3 个').waitFor();

    await entry('三个视频 (2)').uncheck();
    await button('下载 2 个').waitFor();
    await screenshot('list-short.png');

    await button('下载 2 个').click();
    await page.getByText('已加入 2 个下载任务').waitFor();
    await expect.poll(() => linkBox().inputValue()).toBe('');
    // One row per started entry, each running to its own end.
    await expect
      .poll(() => page.getByText('已完成', { exact: true }).count(), { timeout: DOWNLOAD_MS })
      .toBe(2)
      .catch(async (e: unknown) => {
        const tasks = await callCommand(b, 'list_tasks');
        throw new Error(`${String(e)}\ntasks: ${JSON.stringify(tasks.body)}\nstderr: ${b.stderr()}`);
      });
    expect(await page.getByText('失败', { exact: true }).count()).toBe(0);
    await screenshot('list-rows.png');

    // The two checked entries, each with its own title and address, both
    // filed in the list's folder.
    const answer = await callCommand(b, 'list_tasks');
    const tasks = (answer.body as DownloadTask[]).slice().sort((x, y) => x.url.localeCompare(y.url));
    expect(tasks.map((t) => [t.url, t.title, t.status]), b.stderr()).toEqual([
      [`${server.origin}/first.mp4`, '三个视频 (1)', 'completed'],
      [`${server.origin}/third.mp4`, '三个视频 (3)', 'completed'],
    ]);
    const folder = join(b.home, 'Downloads', 'Tessaro', '三个视频');
    for (const task of tasks) expect(dirname(task.output_path ?? '')).toBe(folder);
    expect((await readdir(folder)).sort()).toEqual(['first.mp4', 'third.mp4']);
    expect(app.problems).toEqual([]);
  });

  it('shows long lists, greyed entries and the choice between a video and its list', async () => {
    await openPage();
    const BOTH = 'http://127.0.0.1:9/watch?v=one&list=L1';
    const LONG = 'http://127.0.0.1:9/long';
    const MIXED = 'http://127.0.0.1:9/mixed';
    const entries = (n: number): PlaylistEntry[] =>
      Array.from({ length: n }, (_, i) => ({
        id: `e${i + 1}`,
        url: `http://127.0.0.1:9/v/${i + 1}`,
        title: `第 ${i + 1} 集`,
        duration: 95 + i,
      }));
    const list = (title: string, items: PlaylistEntry[]): VideoInfo => ({
      id: title,
      title,
      uploader: '测试频道',
      is_playlist: true,
      formats: [],
      subtitles: [],
      entries: items,
    });
    const answers = (url: string, playlist: boolean): VideoInfo => {
      if (url === LONG) return list('一千个视频', entries(1000));
      if (url === MIXED)
        return list('有些不能下载', [
          ...entries(2),
          { id: 'x', title: '没有地址的条目' },
          { id: 'y', url: 'ftp://127.0.0.1:9/y', title: '别的协议' },
          { id: 'z' },
          ...entries(4).slice(2),
        ]);
      if (playlist) return list('整个播放列表', entries(12));
      return {
        id: 'one',
        title: '列表中的一个视频',
        uploader: '测试频道',
        duration: 212,
        webpage_url: url,
        extractor: 'youtube',
        is_playlist: false,
        formats: [],
        subtitles: [],
      };
    };
    // The probes are answered here; everything else reaches the backend.
    await page.route('**/ipc/probe_url', async (route) => {
      const { url, playlist } = JSON.parse(route.request().postData() ?? '{}') as { url: string; playlist?: boolean };
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers(url, playlist === true)) });
    });

    await linkBox().fill(BOTH);
    await button('仅此视频').waitFor({ timeout: PROBE_MS });
    expect(await button('仅此视频').getAttribute('aria-pressed')).toBe('true');
    await screenshot('list-choice-video.png');
    await button('整个列表').click();
    await card('整个播放列表').getByText('播放列表 · 12 个视频').waitFor();
    await button('下载 12 个').waitFor();
    await screenshot('list-choice-list.png');
    await button('仅此视频').click();
    await card('列表中的一个视频').waitFor();
    await button('下载').waitFor();

    await linkBox().fill(MIXED);
    await card('有些不能下载').waitFor({ timeout: PROBE_MS });
    for (const name of ['没有地址的条目', '别的协议', '(无标题)']) {
      expect(await entry(name).isDisabled()).toBe(true);
      expect(await entry(name).isChecked()).toBe(false);
    }
    await button('下载 4 个').waitFor();
    await screenshot('list-greyed.png');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await screenshot('list-greyed-dark.png');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await button('全不选').click();
    expect(await button('下载 0 个').isDisabled()).toBe(true);

    await linkBox().fill(LONG);
    await card('一千个视频').getByText('播放列表 · 1000 个视频').waitFor({ timeout: PROBE_MS });
    await button('下载 1000 个').waitFor();
    await screenshot('list-1000.png');
    await button('显示全部 1000 个').click();
    const scroller = card('一千个视频').getByRole('list', { name: '列表条目' }).locator('..');
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await entry('第 1000 集').waitFor();
    await screenshot('list-1000-end.png');
    expect(app.problems).toEqual([]);
  });
});
