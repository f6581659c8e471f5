// The tools end to end in browser mode: the real executable serves the page
// to Debian's Chromium; deno is installed from a loopback HTTPS release folder
// while the system's runtimes are hidden from the backend, Debian's old
// yt-dlp is offered an update from another loopback release folder, and the
// settings' "工具" section checks for a newer release and saves its switch.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect } from 'vitest';
import type { AppSettings, InstallProgress, YtDlpStatus } from '../src/lib/types';
import {
  NO_PROXY_VARIABLES,
  callCommand,
  cannotHideSystemYtDlp,
  hidingSystemPrograms,
  it,
  listenEvents,
  startReleaseServer,
  type App,
  type Backend,
  type BackendOptions,
  type EventListener,
  type ReleaseServer,
} from './support';

const ARTIFACTS = fileURLToPath(new URL('../../build/artifacts/', import.meta.url));
const VIEWPORT = { width: 1180, height: 760 };
const LINK_PLACEHOLDER = '粘贴链接（一行一个），自动解析视频信息';

const RUNTIME_TITLE = 'YouTube 下载需要 JavaScript 运行时 deno';
// Debian's yt-dlp, and what the page says of it while no newer release is known.
const DEBIAN_VERSION = '2023.03.04';
const DEBIAN_OLD = `yt-dlp ${DEBIAN_VERSION} 已超过 90 天未更新`;
// The release the loopback folders claim as the latest.
const LATEST = '2026.12.01';

let app: App;
let release: ReleaseServer | null = null;
let listener: EventListener | null = null;
let page: Page;
let scratch: string | null = null;

it.beforeEach(({ app: current }) => {
  app = current;
});

afterEach(async () => {
  listener?.close();
  listener = null;
  await release?.stop();
  release = null;
  if (scratch) await rm(scratch, { recursive: true, force: true });
  scratch = null;
});

// A backend that sees no proxy of this machine's and downloads its tools only
// from the loopback release folder.
function start(r: ReleaseServer, ytdlpRelease: string, options: BackendOptions = {}): Promise<Backend> {
  return app.start({
    ...options,
    env: {
      ...NO_PROXY_VARIABLES,
      GSETTINGS_BACKEND: 'memory',
      TESSARO_YTDLP_RELEASE_URL: ytdlpRelease,
      TESSARO_DENO_RELEASE_URL: r.url,
      CURL_CA_BUNDLE: r.caFile,
      ...options.env,
    },
  });
}

async function openPage(b: Backend): Promise<Page> {
  page = await app.newPage(await app.newContext({ viewport: VIEWPORT, colorScheme: 'light' }));
  await page.goto(b.url);
  await page.getByRole('button', { name: '打开设置' }).waitFor();
  await page.getByPlaceholder(LINK_PLACEHOLDER).waitFor();
  return page;
}

async function screenshot(name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  // Toasts and notices fade in; let them settle so the picture shows the end state.
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, name) });
}

async function status(b: Backend): Promise<YtDlpStatus> {
  return (await callCommand(b, 'check_ytdlp')).body as YtDlpStatus;
}

function sha256(content: string | Uint8Array): string {
  return createHash('sha256').update(content).digest('hex');
}

// The stand-in deno: answers --version the way deno does, first line first.
const DENO = '#!/bin/sh\necho "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)"\necho "v8 13.0.245.12-rusty"\necho "typescript 5.6.2"\n';

function denoArchiveName(): string {
  return process.arch === 'arm64' ? 'deno-aarch64-unknown-linux-gnu.zip' : 'deno-x86_64-unknown-linux-gnu.zip';
}

// A zip with the single executable entry "deno", as the release publishes
// it, made by Python's zipfile.
async function denoArchive(dir: string): Promise<Uint8Array> {
  const script = join(dir, 'deno');
  const zip = join(dir, 'deno.zip');
  await writeFile(script, DENO);
  const python = [
    'import sys, zipfile',
    'info = zipfile.ZipInfo("deno", date_time=(2026, 12, 1, 0, 0, 0))',
    'info.external_attr = 0o100755 << 16',
    'info.create_system = 3',
    'with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:',
    '    z.writestr(info, open(sys.argv[1], "rb").read())',
  ].join('\n');
  await promisify(execFile)('python3', ['-c', python, script, zip]);
  return readFile(zip);
}

// The platform's self-contained yt-dlp, as the installer asks for it.
function ytdlpAssetName(): string {
  return process.arch === 'arm64' ? 'yt-dlp_linux_aarch64' : 'yt-dlp_linux';
}

// The "build" of the newer release: it reports that release's version and
// otherwise runs Debian's yt-dlp module.
const YTDLP_ASSET = `#!/bin/sh\nif [ "$1" = --version ]; then echo ${LATEST}; exit 0; fi\nexec /usr/bin/python3 -m yt_dlp "$@"\n`;

function ytdlpRelease(prefix = ''): Record<string, string> {
  const name = ytdlpAssetName();
  return {
    [`${prefix}${name}`]: YTDLP_ASSET,
    [`${prefix}SHA2-256SUMS`]: `${sha256(YTDLP_ASSET)}  ${name}\n`,
  };
}

describe('the JavaScript runtime', { timeout: 120_000 }, () => {
  it('offers deno while none is found, installs it from the release folder and names it in the status line', async ({ skip }) => {
    const why = cannotHideSystemYtDlp();
    if (why) skip(`the system's runtimes cannot be hidden from the backend: ${why}`);

    scratch = await mkdtemp(join(tmpdir(), 'tessaro-e2e-deno-'));
    const archive = await denoArchive(scratch);
    const name = denoArchiveName();
    release = await startReleaseServer({ [name]: archive, [`${name}.sha256sum`]: `${sha256(archive)}  ${name}\n` });
    const b = await start(release, release.url, {
      wrap: hidingSystemPrograms(['deno', 'node', 'bun', 'qjs']),
    });
    const before = await status(b);
    expect(before, 'a runtime of the system is still visible to the backend').toMatchObject({
      installed: true,
      js_runtime: null,
    });
    listener = await listenEvents(b);

    await openPage(b);
    const notice = page.getByRole('region', { name: RUNTIME_TITLE });
    await notice.getByText(RUNTIME_TITLE).waitFor();
    await screenshot('tools-runtime-notice.png');

    await notice.getByRole('button', { name: '安装 deno' }).click();
    await page.getByText('deno 已就绪').waitFor();
    await notice.waitFor({ state: 'detached' });
    // The status line, not the settings drawer, which stays mounted while closed.
    await page.getByRole('main').getByText('deno 2.1.4', { exact: true }).waitFor();
    await screenshot('tools-deno-installed.png');

    // Deno's progress is marked as deno's and ends complete.
    const last = await listener.waitFor(
      (e) => e.name === 'install://progress' && (e.data as InstallProgress).done === true,
      "ending deno's install",
    );
    expect(last.data).toMatchObject({ tool: 'deno', percent: 100 });
    const installed = join(b.home, '.tessaro', 'bin', 'deno');
    expect(await readFile(installed, 'utf8')).toBe(DENO);
    expect(statSync(installed).mode & 0o111).not.toBe(0);
    expect((await status(b)).js_runtime).toMatchObject({ name: 'deno', version: '2.1.4', path: installed });
    expect(app.problems).toEqual([]);
  });
});

describe("Debian's yt-dlp", { timeout: 120_000 }, () => {
  it('is offered an update with no newer release known, and the update installs the release', async () => {
    release = await startReleaseServer(ytdlpRelease());
    // The latest-release page of this folder does not exist, so no newer
    // release becomes known and the age of the version decides.
    const b = await start(release, release.url);
    expect(await status(b), "Debian's yt-dlp is not the one found").toMatchObject({
      installed: true,
      version: DEBIAN_VERSION,
      outdated: true,
    });

    await openPage(b);
    const notice = page.getByRole('region', { name: DEBIAN_OLD });
    await notice.getByText(DEBIAN_OLD).waitFor();
    await screenshot('tools-update-notice.png');

    await notice.getByRole('button', { name: '更新' }).click();
    await page.getByText('yt-dlp 已更新', { exact: true }).waitFor();
    await notice.waitFor({ state: 'detached' });
    await page.getByRole('main').getByText(`yt-dlp ${LATEST}`, { exact: true }).waitFor();
    await screenshot('tools-updated.png');

    const installed = join(b.home, '.tessaro', 'bin', ytdlpAssetName());
    expect(await readFile(installed, 'utf8')).toBe(YTDLP_ASSET);
    expect(existsSync(`${installed}.tmp`)).toBe(false);
    expect(await status(b)).toMatchObject({ installed: true, version: LATEST, path: installed, managed: true });
    expect(app.problems).toEqual([]);
  });
});

describe('the tools section', { timeout: 120_000 }, () => {
  it('names the tools in use, checks for a newer release and saves the automatic-update switch', async () => {
    // The "latest" page of this folder redirects to the tag of LATEST, the
    // way the release service answers.
    release = await startReleaseServer(ytdlpRelease(`tag/${LATEST}/download/`));
    const b = await start(release, `${release.url}/redirect/tag/${LATEST}/download`);
    const found = await status(b);

    await openPage(b);
    await page.getByRole('button', { name: '打开设置' }).click();
    const drawer = page.getByRole('dialog', { name: '偏好设置' });
    await drawer.getByRole('heading', { name: '工具' }).scrollIntoViewIfNeeded();
    const ytdlp = drawer.getByRole('group', { name: 'yt-dlp', exact: true });
    await ytdlp.getByText(DEBIAN_VERSION, { exact: true }).waitFor();
    await ytdlp.getByText(found.path!, { exact: true }).waitFor();
    const runtime = drawer.getByRole('group', { name: 'JavaScript 运行时' });
    if (found.js_runtime) {
      await runtime.getByText(`${found.js_runtime.name} ${found.js_runtime.version}`, { exact: true }).waitFor();
      await runtime.getByText(found.js_runtime.path, { exact: true }).waitFor();
    } else {
      await runtime.getByText('未找到', { exact: true }).waitFor();
    }

    await drawer.getByRole('button', { name: '检查更新' }).click();
    await page.getByText(`yt-dlp 有新版本 ${LATEST}`, { exact: true }).waitFor();
    await ytdlp.getByText(`有新版本 ${LATEST}`, { exact: true }).waitFor();
    // The main column's notice follows the answer too.
    await page.getByRole('region', { name: `yt-dlp 有新版本 ${LATEST}（当前 ${DEBIAN_VERSION}）` }).waitFor();

    const toggle = drawer.getByRole('switch', { name: '自动更新 yt-dlp' });
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    await toggle.click();
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await screenshot('tools-settings.png');
    await drawer.getByRole('button', { name: '保存' }).click();
    await page.getByText('设置已保存').waitFor();
    const onDisk = JSON.parse(await readFile(b.settingsPath, 'utf8')) as AppSettings;
    expect(onDisk.auto_update_tools).toBe(false);
    expect(app.problems).toEqual([]);
  });
});
