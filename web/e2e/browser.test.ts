// Browser mode end to end: the real executable serves the real page to
// Debian's Chromium, and everything is checked where a user would meet it.
import { existsSync } from 'node:fs';
import { mkdir, readFile, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, describe, expect } from 'vitest';
import type { AppSettings } from '../src/lib/types';
import {
  PIXEL_PNG,
  it,
  makeMedia,
  startMediaServer,
  startOtherSite,
  type App,
  type Backend,
  type MediaServer,
  type OtherSite,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/artifacts/', import.meta.url));

let app: App;
let backend: Backend;
let context: BrowserContext;
let page: Page;
let other: OtherSite | null = null;
let media: string | null = null;
let mediaServer: MediaServer | null = null;
// What the page reported as broken (app.problems): uncaught exceptions and
// console errors, among them every resource the content-security policy
// refused. A failed request is left out: the answer's status is checked where
// it matters, and the browser asks for a favicon that the page does not have.
it.beforeEach(async ({ app: current }) => {
  app = current;
  // A backend per test: each starts from an empty data folder, so a settings
  // file on disk can only have come from the test that is running.
  // At debug level the backend logs every request it receives, which one
  // test reads to see what reached the server.
  backend = await app.start({ env: { TESSARO_LOG: 'debug' } });
  context = await app.newContext();
  page = await app.newPage(context);
});

afterEach(async () => {
  await other?.close();
  other = null;
  await mediaServer?.stop();
  mediaServer = null;
  if (media) await rm(media, { recursive: true, force: true });
  media = null;
});

// The main screen's text area: present once the page has rendered.
const LINK_PLACEHOLDER = '粘贴链接（一行一个），自动解析视频信息';

// Opens the printed address and waits until the page has drawn its frame and
// main screen.
async function openApp(): Promise<void> {
  await page.goto(backend.url);
  await waitForPage();
}

async function waitForPage(): Promise<void> {
  await page.getByRole('button', { name: '打开设置' }).waitFor();
  await page.getByPlaceholder(LINK_PLACEHOLDER).waitFor();
}

// Waits until the theme class on the document root says `dark`; the page sets
// it once the settings have arrived from the backend.
async function waitForDark(dark: boolean): Promise<void> {
  await page.waitForFunction(
    (dark) => document.documentElement.classList.contains('dark') === dark,
    dark,
  );
}

// Calls a command exactly as the page's browser transport does: a POST with
// the token that the page keeps in the tab's session storage.
function callFromPage(command: string, body: string): Promise<{ status: number; text: string }> {
  return page.evaluate(
    async ([command, body]) => {
      const res = await fetch(`/ipc/${command}`, {
        method: 'POST',
        credentials: 'omit',
        headers: {
          Authorization: `Bearer ${sessionStorage.getItem('tessaro_token')}`,
          'Content-Type': 'application/json',
        },
        body,
      });
      return { status: res.status, text: await res.text() };
    },
    [command, body] as const,
  );
}

async function settingsFromPage(): Promise<AppSettings> {
  const answer = await callFromPage('get_settings', '{}');
  expect(answer.status).toBe(200);
  return JSON.parse(answer.text) as AppSettings;
}

// The requests the backend logged at debug level, as "METHOD TARGET STATUS".
function requestsSeen(b: Backend): string[] {
  return b
    .stderr()
    .split('\n')
    .flatMap((line) => {
      const match = /\[debug\] ([A-Z]+ \S+ \d{3})$/.exec(line);
      return match ? [match[1]!] : [];
    });
}

function escapeAttribute(text: string): string {
  return text
    .replaceAll('&', '&amp;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;')
    .replaceAll('<', '&lt;');
}

describe('browser mode', () => {
  it('takes the token from the fragment, shows the page with the backend settings and never sends the token in an address', async () => {
    const response = await page.goto(backend.url);
    expect(response?.status()).toBe(200);
    await waitForPage();
    // The token has left the address bar for the tab's session storage.
    expect(page.url()).toBe(`${backend.origin}/`);
    expect(await page.evaluate(() => sessionStorage.getItem('tessaro_token'))).toBe(backend.token);
    // No cookie at all: cookies are not kept apart by port.
    expect(await context.cookies()).toEqual([]);
    expect(await page.evaluate(() => document.cookie)).toBe('');

    await expect(page.title()).resolves.toBe('Tessaro下载器');
    expect(await page.getByText('Tessaro下载器', { exact: true }).isVisible()).toBe(true);
    // The token carries the page's own calls: the settings it reads are the
    // backend's defaults for this HOME.
    const settings = await settingsFromPage();
    expect(settings.output_dir).toBe(`${backend.home}/Downloads/Tessaro`);
    expect(settings.theme).toBe('system');
    // With the theme following the system, the page turns dark with it.
    await waitForDark(false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitForDark(true);
    await page.emulateMedia({ colorScheme: 'light' });
    await waitForDark(false);

    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}browser.png` });

    // Live events: a download's row reaches "已完成" only through the
    // progress events of the stream, which the page reads with the token.
    media = await makeMedia();
    mediaServer = await startMediaServer(media);
    await page.getByPlaceholder(LINK_PLACEHOLDER).fill(`${mediaServer.origin}/clip.mp4`);
    await page.getByText('已解析 · 1 个').waitFor({ timeout: 45_000 });
    await page.getByRole('button', { name: /^下载/ }).click();
    const row = page
      .getByRole('region', { name: '任务流' })
      .getByRole('group', { name: 'clip', exact: true });
    await row.getByText('已完成', { exact: true }).waitFor({ timeout: 45_000 });

    // A reload finds the token in the tab, with nothing in the address.
    await page.reload();
    await waitForPage();
    await row.getByText('已完成', { exact: true }).waitFor();
    expect(page.url()).toBe(`${backend.origin}/`);
    expect(app.problems).toEqual([]);

    // What the server received: the page, its calls and its event stream,
    // all let in, and never the token in a request line.
    const seen = requestsSeen(backend);
    expect(seen).toContain('GET / 200');
    expect(seen).toContain('GET /events 200');
    expect(seen).toContain('POST /ipc/start_downloads 200');
    expect(seen.filter((line) => line.endsWith(' 401'))).toEqual([]);
    expect(seen.filter((line) => line.includes(backend.token))).toEqual([]);
    expect(backend.stderr().includes(backend.token)).toBe(false);

    // Another tab without the token gets the page, which holds no secret,
    // but not one answer from the backend.
    const stranger = await app.browser.newContext();
    try {
      const strangerPage = await stranger.newPage();
      for (const target of [`${backend.origin}/`, `${backend.origin}/?token=${backend.token}`]) {
        expect((await strangerPage.goto(target))?.status(), target).toBe(200);
        const answer = await strangerPage.evaluate(async () => {
          const res = await fetch('/ipc/get_settings', { method: 'POST', body: '{}' });
          return res.status;
        });
        expect(answer, target).toBe(401);
      }
      expect(await stranger.cookies()).toEqual([]);
    } finally {
      await stranger.close();
    }
  });

  // The native window's smallest size, and a tab far narrower than that, where
  // the title would slide under the buttons if nothing kept it clear; on macOS,
  // whose close, minimise and zoom buttons lie over the page's top-left
  // corner, and on Linux, whose frame sits above the page.
  it.each([
    ['macOS', 980, 'MacIntel'],
    ['macOS', 240, 'MacIntel'],
    ['Linux', 980, 'Linux x86_64'],
  ])('on %s at %i px wide keeps the title bar clear of the window buttons and draggable only under them', async (system, width, platform) => {
    const mac = system === 'macOS';
    const own = await app.newPage(await app.newContext({ viewport: { width, height: 620 } }));
    // The page reads the platform once, as it loads.
    await own.addInitScript((name) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => name });
    }, platform);
    await own.goto(backend.url);
    const strip = own.getByRole('banner');
    const title = strip.getByText('Tessaro下载器', { exact: true });
    const gear = strip.getByRole('button', { name: '打开设置' });
    await gear.waitFor();

    // macOS draws its three buttons from 20 px to about 72 px from the left,
    // within the top 28 px: the title, the logo and the gear stay right of that.
    const boxes = await strip.evaluate((bar) =>
      [...bar.querySelectorAll('span, svg, button')]
        .map((e) => {
          const r = e.getBoundingClientRect();
          return { what: e.textContent || e.tagName, left: r.left, right: r.right, width: r.width };
        })
        .filter((b) => b.width > 0),
    );
    expect(boxes.length).toBeGreaterThan(0);
    for (const b of boxes) {
      expect(b.left, `${b.what} starts under the window buttons`).toBeGreaterThanOrEqual(mac ? 80 : 0);
      expect(b.right, `${b.what} runs past the window`).toBeLessThanOrEqual(width);
    }
    expect(await title.isVisible()).toBe(true);

    // The strip moves the window where the system's title bar would be, and
    // the gear inside it still takes a click.
    const region = (el: Element) =>
      getComputedStyle(el).getPropertyValue('-webkit-app-region') ||
      getComputedStyle(el).getPropertyValue('app-region');
    expect(await strip.evaluate(region)).toBe(mac ? 'drag' : 'none');
    expect(await gear.evaluate(region)).toBe(mac ? 'no-drag' : 'none');
    await gear.click();
    await own.getByRole('dialog', { name: '偏好设置' }).waitFor();
    expect(app.problems).toEqual([]);
  });

  it('keeps a settings change made through the bridge on disk and after a reload', async () => {
    await openApp();
    expect(existsSync(backend.settingsPath)).toBe(false);
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
      false,
    );

    const changed: AppSettings = { ...(await settingsFromPage()), theme: 'dark' };
    const saved = await callFromPage('save_settings', JSON.stringify({ settings: changed }));
    expect(saved.status).toBe(200);

    const onDisk = JSON.parse(await readFile(backend.settingsPath, 'utf8')) as AppSettings;
    expect(onDisk).toEqual(changed);

    await page.reload();
    await waitForPage();
    // The saved theme is what the reloaded page applies.
    await waitForDark(true);
    expect((await settingsFromPage()).theme).toBe('dark');
    expect(app.problems).toEqual([]);
  });

  it('enforces the content-security policy in the browser', async () => {
    other = await startOtherSite();
    await openApp();

    const result = await page.evaluate(
      async ({ otherOrigin, pixel }) => {
        const violations: { directive: string; blocked: string }[] = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
        );
        const loads = (src: string) =>
          new Promise<boolean>((resolve) => {
            const img = document.createElement('img');
            img.onload = () => resolve(img.naturalWidth > 0);
            img.onerror = () => resolve(false);
            img.src = src;
            document.body.append(img);
          });
        const remoteImage = await loads(`${otherOrigin}/pixel.png`);
        const dataImage = await loads(`data:image/png;base64,${pixel}`);

        const marker = window as unknown as { inlineRan?: boolean };
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true;';
        document.head.append(script);

        let fetchFailed = false;
        try {
          await fetch(`${otherOrigin}/data`);
        } catch {
          fetchFailed = true;
        }

        const probe = document.createElement('div');
        probe.id = 'csp-probe';
        probe.setAttribute('style', 'color: rgb(1, 2, 3)');
        document.body.append(probe);
        const sheet = document.createElement('style');
        sheet.textContent = '#csp-probe { margin-left: 7px; }';
        document.head.append(sheet);
        const computed = getComputedStyle(probe);

        // Violation events are queued as tasks, so they may trail the blocked
        // loads a little. The wait is bounded so that a browser that never
        // reports them fails on the list below rather than on the test's timeout.
        for (let i = 0; i < 200 && violations.length < 3; i++)
          await new Promise((r) => setTimeout(r, 10));
        return {
          violations,
          remoteImage,
          dataImage,
          inlineRan: marker.inlineRan ?? false,
          fetchFailed,
          color: computed.color,
          marginLeft: computed.marginLeft,
        };
      },
      { otherOrigin: other.origin, pixel: PIXEL_PNG.toString('base64') },
    );

    expect(result.remoteImage).toBe(false);
    expect(result.dataImage).toBe(true);
    expect(result.inlineRan).toBe(false);
    expect(result.fetchFailed).toBe(true);
    expect(result.violations).toEqual(
      expect.arrayContaining([
        { directive: 'img-src', blocked: `${other.origin}/pixel.png` },
        { directive: expect.stringMatching(/^script-src(-elem)?$/), blocked: 'inline' },
        { directive: 'connect-src', blocked: `${other.origin}/data` },
      ]),
    );
    // Blocked before anything left the browser, not merely refused afterwards.
    expect(other.hits).toEqual([]);
    expect(result.color).toBe('rgb(1, 2, 3)');
    expect(result.marginLeft).toBe('7px');
  });

  it.each([
    {
      // An attacker needs no answer, so an opaque no-cors request is enough;
      // its text/plain body also spares it a preflight.
      how: "a script's fetch with the browser's credentials",
      page: (target: string, body: string) => `<!doctype html><script>
        fetch(${JSON.stringify(target)}, {
          method: 'POST', mode: 'no-cors', credentials: 'include', body: ${JSON.stringify(body)},
        });
      </script>`,
    },
    {
      // text/plain forms send "name=value", so the name carries the JSON and
      // the value closes it: the classic way to forge a JSON body.
      how: 'a text/plain form post',
      page: (target: string, body: string) => {
        const cut = body.length - 2;
        return `<!doctype html>
          <form method="POST" action="${escapeAttribute(target)}" enctype="text/plain">
            <input type="hidden" name="${escapeAttribute(body.slice(0, cut))}" value="${escapeAttribute(body.slice(cut))}">
          </form>
          <script>document.forms[0].submit();</script>`;
      },
    },
  ])('refuses $how from another origin', async ({ page: attackPage }) => {
    await openApp();
    const original = await settingsFromPage();
    // The trailing field soaks up the "=" that a text/plain form puts between
    // name and value; the backend ignores fields it does not know.
    const body = `{"settings":${JSON.stringify({ ...original, theme: 'dark' })},"pad":"="}`;
    const target = `${backend.origin}/ipc/save_settings`;
    other = await startOtherSite({ '/attack': attackPage(target, body) });

    // The attacker opens in the same browser as the page. Another port on
    // 127.0.0.1 is still the same site; the origin check turns it away
    // before the missing token is even looked at.
    const attacker = await context.newPage();
    const answered = attacker.waitForResponse((r) => r.url() === target);
    await attacker.goto(`${other.origin}/attack`);
    expect((await answered).status()).toBe(403);
    await attacker.close();

    expect(existsSync(backend.settingsPath)).toBe(false);
    expect(await settingsFromPage()).toEqual(original);

    // The very same request from the page itself goes through, so it was the
    // origin that was refused and not the request.
    const control = await callFromPage('save_settings', body);
    expect(control.status).toBe(200);
    expect(JSON.parse(await readFile(backend.settingsPath, 'utf8'))).toMatchObject({
      theme: 'dark',
    });
  });
});
