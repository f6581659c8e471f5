// A long history in the task stream, in browser mode: the stream draws only
// the rows in sight, and a person still reaches every one of them, by the
// wheel and by the keyboard, and sees the page steady while doing so.
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { HistoryItem } from '../src/lib/types';
import { NO_PROXY_VARIABLES, it, type App } from './support';

const VIEWPORT = { width: 1180, height: 760 };
const COUNT = 300;

let app: App;
let page: Page;

it.beforeEach(({ app: current }) => {
  app = current;
});

// A history of cancelled downloads, newest first.
async function openWithHistory(): Promise<void> {
  const home = await mkdtemp(join(tmpdir(), 'tessaro-e2e-stream-'));
  app.afterStop(() => rm(home, { recursive: true, force: true }));
  const now = Math.floor(Date.now() / 1000);
  const items: HistoryItem[] = Array.from({ length: COUNT }, (_, i) => ({
    id: randomUUID(),
    url: `http://127.0.0.1:9/${i}`,
    title: `历史 ${i}`,
    thumbnail: null,
    output_path: null,
    status: 'cancelled',
    mode: '视频 · 1080 · mp4',
    created_at: now - 10_000 - i,
    finished_at: now - 5_000 - i,
  }));
  const data = join(home, 'data', 'TessaroDownloader');
  await mkdir(data, { recursive: true });
  await writeFile(join(data, 'history.json'), JSON.stringify(items, null, 2));
  const b = await app.start({ home, env: { ...NO_PROXY_VARIABLES, GSETTINGS_BACKEND: 'memory' } });
  page = await app.newPage(await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' }));
  await page.goto(b.url);
  await page.getByText(`任务流 · ${COUNT}`).waitFor();
}

const row = (title: string) =>
  page.getByRole('region', { name: '任务流' }).getByRole('group', { name: title, exact: true });

// Whether the element lies wholly inside the window.
async function boxInSight(element: Locator): Promise<boolean> {
  if ((await element.count()) === 0) return false;
  const box = await element.boundingBox();
  return box !== null && box.y >= 0 && box.y + box.height <= VIEWPORT.height;
}
const inSight = (title: string) => boxInSight(row(title));

it('brings a far row into sight by the wheel, and the last one at the end', async () => {
  await openWithHistory();
  await row('历史 0').waitFor();
  expect(await row('历史 200').count()).toBe(0);

  await page.mouse.move(VIEWPORT.width / 2, VIEWPORT.height / 2);
  for (let turns = 0; turns < 400 && (await row('历史 200').count()) === 0; turns += 1) {
    await page.mouse.wheel(0, 600);
  }
  await row('历史 200').scrollIntoViewIfNeeded();
  expect(await inSight('历史 200')).toBe(true);

  const last = `历史 ${COUNT - 1}`;
  for (let turns = 0; turns < 400 && !(await inSight(last)); turns += 1) await page.mouse.wheel(0, 600);
  expect(await inSight(last)).toBe(true);
  expect(app.problems).toEqual([]);
});

it('reaches row after row with the Tab key, each in sight as it is reached', async () => {
  await openWithHistory();
  const focusedRow = () =>
    page.evaluate(() => document.activeElement?.closest('[role=group]')?.getAttribute('aria-label') ?? null);
  await page.getByRole('button', { name: '清空历史' }).focus();
  // Well past the rows drawn at first (a screenful and a few more). Each row
  // of a cancelled download offers "重新下载" and "删除".
  for (let i = 0; i < 40; i += 1) {
    for (const button of ['重新下载', '删除']) {
      await page.keyboard.press('Tab');
      const focused = row(`历史 ${i}`).getByRole('button', { name: button });
      await expect.poll(() => focused.evaluate((element) => element === document.activeElement)).toBe(true);
      // Focus scrolls the button into sight, as much as it takes.
      expect(await boxInSight(focused)).toBe(true);
    }
  }
  // And back up again.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await expect.poll(focusedRow).toBe('历史 38');
  expect(await boxInSight(row('历史 38').getByRole('button', { name: '删除' }))).toBe(true);
  expect(app.problems).toEqual([]);
});
