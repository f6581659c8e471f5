// Formats chosen by hand and the drawer's list and subtitle settings, end to
// end in browser mode: the real executable serves the page to Debian's
// Chromium and downloads with Debian's yt-dlp and ffmpeg from the loopback
// media server. Everything on the page is found and pressed the way a person
// would: by role, label and visible text.
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect } from 'vitest';
import type { AppSettings, HistoryItem } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  it,
  startMediaServer,
  type App,
  type Backend,
  type MediaServer,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../artifacts/final/', import.meta.url));
const VIEWPORT = { width: 1180, height: 760 };
// Debian's yt-dlp is a Python program that takes seconds to start on a busy
// machine; a probe and a small download each run it once.
const TOOL_MS = 45_000;

const run = promisify(execFile);

// A page whose one video is a DASH manifest with two pictures (320x240 and
// 160x120) and one sound, and three subtitle tracks. yt-dlp's generic reader
// offers the three formats and the three languages; left to itself it takes
// the larger picture, so a file of 120 lines can only come from the choice.
async function makeLadder(): Promise<string> {
  const dir = await mkdtemp(join(tmpdir(), 'tessaro-e2e-ladder-'));
  await mkdir(join(dir, 'ladder'));
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=15:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=3',
    '-map', '0:v', '-map', '0:v', '-map', '1:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', '-keyint_min', '15',
    '-sc_threshold', '0', '-s:v:0', '320x240', '-b:v:0', '300k', '-s:v:1', '160x120', '-b:v:1', '100k',
    '-c:a', 'aac', '-b:a', '64k',
    '-f', 'dash', '-seg_duration', '1', '-use_template', '1', '-use_timeline', '0',
    '-adaptation_sets', 'id=0,streams=v id=1,streams=a', join(dir, 'ladder', 'manifest.mpd'),
  ]);
  const cue = 'WEBVTT\n\n00:00.000 --> 00:02.000\nhello\n';
  for (const name of ['ja', 'en', 'zh']) await writeFile(join(dir, `${name}.vtt`), cue);
  await writeFile(
    join(dir, 'ladder.html'),
    `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>阶梯</title></head>
<body>
<video controls>
<source src="ladder/manifest.mpd" type="application/dash+xml">
<track kind="subtitles" srclang="ja" src="ja.vtt">
<track kind="subtitles" srclang="en-US" src="en.vtt">
<track kind="subtitles" srclang="zh-Hans" src="zh.vtt">
</video>
</body></html>
`,
  );
  return dir;
}

let app: App;
let media: string;
let home: string | null = null;
let server: MediaServer | null = null;
let page: Page;

beforeAll(async () => {
  media = await makeLadder();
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

function start(home?: string): Promise<Backend> {
  return app.start({ home, env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory' } });
}

async function openPage(url: string): Promise<void> {
  page = await app.newPage(await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' }));
  await page.goto(url);
  await page.getByRole('textbox', { name: '链接' }).waitFor();
}

async function screenshot(name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  // Cards, drawers and toasts move in; let them settle.
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

async function historyOf(b: Backend): Promise<HistoryItem[]> {
  return (await callCommand(b, 'get_history')).body as HistoryItem[];
}

async function streamsOf(path: string): Promise<string[]> {
  const { stdout } = await run('ffprobe', [
    '-v', 'error', '-show_entries', 'stream=codec_type,height', '-of', 'json', path,
  ]);
  return (JSON.parse(stdout) as { streams: { codec_type: string; height?: number }[] }).streams.map((s) =>
    s.height ? `${s.codec_type}:${s.height}` : s.codec_type,
  );
}

describe('formats and subtitles, in the page', { timeout: 240_000 }, () => {
  it('downloads the smaller picture chosen by hand, with its sound, and labels it in the stream', async () => {
    const b = await start();
    server = await startMediaServer(media);
    await openPage(b.url);

    await page.getByRole('textbox', { name: '链接' }).fill(`${server.origin}/ladder.html`);
    await page.getByText('已解析 · 1 个').waitFor({ timeout: TOOL_MS });
    const card = page.getByRole('group').filter({ has: page.getByRole('button', { name: '选择格式' }) });

    // The card keeps the order the probe answers in (the backend's, which
    // sorts the page's ja, en-US, zh-Hans); the default languages cover
    // en-US by its prefix and zh-Hans exactly.
    const line = card.getByText(/^字幕:/);
    expect((await line.textContent())?.replaceAll('（已选）', '')).toBe('字幕: en-US, ja, zh-Hans');
    expect(await line.getByTitle('符合所选字幕语言').allTextContents()).toEqual(['en-US（已选）', 'zh-Hans（已选）']);
    await screenshot('format-card-subtitles.png');

    await card.getByRole('button', { name: '选择格式' }).click();
    const table = page.getByRole('dialog', { name: '选择格式' });
    await table.waitFor();
    const radios = await table.getByRole('radio').evaluateAll((all) => all.map((r) => r.getAttribute('aria-label')));
    expect(radios).toHaveLength(3);
    // Pictures best first, the sound apart under its own heading.
    expect(radios[0]).toMatch(/^320x240 mp4 .*#0$/);
    expect(radios[1]).toMatch(/^160x120 mp4 .*#1$/);
    expect(radios[2]).toMatch(/^m4a .*#2$/);
    await table.getByRole('radio', { name: /^160x120/ }).check();
    await table.getByRole('radio', { name: /^m4a/ }).check();
    await screenshot('format-table.png');
    await table.getByRole('button', { name: '应用' }).click();
    await table.waitFor({ state: 'detached' });
    await card.getByText('格式: 160x120 · m4a').waitFor();
    await screenshot('format-card-chosen.png');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await screenshot('format-card-chosen-dark.png');
    await page.emulateMedia({ colorScheme: 'light' });

    await page.getByRole('button', { name: /^下载/ }).click();
    await page.getByText('已加入 1 个下载任务').waitFor();
    const row = page.getByRole('region', { name: '任务流' }).getByRole('group');
    await row.getByText('已完成', { exact: true }).waitFor({ timeout: TOOL_MS });
    const [item] = await historyOf(b);
    expect(item).toMatchObject({ status: 'completed', mode: '自定义 · 1+2' });
    expect(await streamsOf(item!.output_path!)).toEqual(expect.arrayContaining(['video:120', 'audio']));
    expect(await streamsOf(item!.output_path!)).not.toContain('video:240');
    await row.getByTitle('自定义 · 1+2').waitFor();
    await screenshot('format-history.png');
    expect(app.problems).toEqual([]);
  });

  it('saves the list folder and subtitle settings from the drawer and shows them again after a reload', async () => {
    const b = await start();
    await openPage(b.url);
    const open = async () => {
      await page.getByRole('button', { name: '打开设置' }).click();
      const drawer = page.getByRole('dialog', { name: '偏好设置' });
      await drawer.getByRole('heading', { name: '字幕' }).waitFor();
      return drawer;
    };
    let drawer = await open();
    const switchOf = (name: string) => drawer.getByRole('switch', { name });
    // Absent from a new settings file: the list folder on, subtitles as the defaults.
    expect(await switchOf('播放列表存入单独文件夹').getAttribute('aria-checked')).toBe('true');
    expect(await drawer.getByLabel('字幕语言').inputValue()).toBe('zh-Hans, zh-Hant, zh-CN, en');

    await switchOf('播放列表存入单独文件夹').click();
    await switchOf('下载字幕').click();
    await switchOf('包含自动生成字幕').click();
    await switchOf('嵌入到视频文件').click();
    // A refused entry says why and keeps the save from going out.
    await drawer.getByLabel('字幕语言').fill('ja, en;US');
    await drawer.getByText(/^无效的语言代码「en;US」/).waitFor();
    await drawer.getByRole('heading', { name: '字幕' }).scrollIntoViewIfNeeded();
    await screenshot('format-drawer-error.png');
    await drawer.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('保存失败').waitFor();
    // The toast lies over the save button; a person closes it first.
    await page.getByRole('button', { name: 'Close toast' }).click();
    expect(JSON.parse(await readFile(b.settingsPath, 'utf8').catch(() => '{}')).subtitles).toBeUndefined();

    await drawer.getByLabel('字幕语言').fill('ja  en-US, ja');
    await drawer.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('设置已保存').waitFor();
    const saved = JSON.parse(await readFile(b.settingsPath, 'utf8')) as AppSettings;
    expect(saved.playlist_folder).toBe(false);
    expect(saved.subtitles).toEqual({ enabled: true, auto_generated: true, embed: false, languages: ['ja', 'en-US'] });
    await drawer.getByRole('heading', { name: '字幕' }).scrollIntoViewIfNeeded();
    await screenshot('format-drawer.png');
    await drawer.getByRole('heading', { name: '下载位置' }).scrollIntoViewIfNeeded();
    await screenshot('format-drawer-folder.png');

    await page.reload();
    await page.getByRole('textbox', { name: '链接' }).waitFor();
    drawer = await open();
    expect(await drawer.getByLabel('字幕语言').inputValue()).toBe('ja, en-US');
    for (const [name, on] of [
      ['播放列表存入单独文件夹', 'false'],
      ['下载字幕', 'true'],
      ['包含自动生成字幕', 'true'],
      ['嵌入到视频文件', 'false'],
    ] as const) {
      expect(await switchOf(name).getAttribute('aria-checked')).toBe(on);
    }
    expect(app.problems).toEqual([]);
  });

  it('keeps a long selector of an earlier run inside its history row, whole in its tooltip', async () => {
    home = await mkdtemp(join(tmpdir(), 'tessaro-formats-'));
    const now = Math.floor(Date.now() / 1000);
    const long = `自定义 · ${'hls-fastly_skyfire-2176'.repeat(4)}+${'dash-audio_eng.m4a'.repeat(3)}`;
    const item = (id: string, title: string, mode: string, age: number): HistoryItem => ({
      id,
      url: 'http://127.0.0.1:9/v',
      title,
      thumbnail: null,
      output_path: null,
      status: 'completed',
      mode,
      created_at: now - age - 100,
      finished_at: now - age,
    });
    const historyPath = join(home, 'data', 'TessaroDownloader', 'history.json');
    await mkdir(join(home, 'data', 'TessaroDownloader'), { recursive: true });
    await writeFile(
      historyPath,
      JSON.stringify([
        item('6f1d2c4e-8a3b-4c5d-9e7f-0a1b2c3d4e51', '自己挑的格式', long, 10),
        item('6f1d2c4e-8a3b-4c5d-9e7f-0a1b2c3d4e52', '普通视频', '视频 · 1080 · mp4', 20),
        item('6f1d2c4e-8a3b-4c5d-9e7f-0a1b2c3d4e53', '只要声音', '音频 · mp3', 30),
      ]),
    );
    const b = await start(home);
    await openPage(b.url);
    const stream = page.getByRole('region', { name: '任务流' });
    for (const label of ['视频 · 1080 · mp4', '音频 · mp3'])
      expect(await stream.getByTitle(label, { exact: true }).textContent()).toBe(label);
    const row = stream.getByRole('group', { name: '自己挑的格式' });
    const label = row.getByTitle(long, { exact: true });
    await label.waitFor();
    // The label is cut by the row, which stays as wide as the others.
    const [rowBox, labelBox, other] = await Promise.all([
      row.boundingBox(),
      label.boundingBox(),
      stream.getByRole('group', { name: '普通视频' }).boundingBox(),
    ]);
    expect(labelBox!.x + labelBox!.width).toBeLessThanOrEqual(rowBox!.x + rowBox!.width);
    expect(rowBox!.width).toBe(other!.width);
    expect(await label.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
    await screenshot('format-history-long.png');
    expect(app.problems).toEqual([]);
  });
});
