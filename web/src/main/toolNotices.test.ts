import { describe, expect, it } from 'vitest';
import type { AppSettings, InstallProgress, YtDlpStatus } from '../lib/types';
import { missingStatus, settingsRecord, statusRecord } from '../test/records';
import {
  outdatedText,
  percentFor,
  showRuntimeNotice,
  toolUpdatedText,
  updateNotice,
  type UpdateNotice,
} from './toolNotices';

const DEBIAN = { version: '2023.03.04', latest_version: null, outdated: true };
const BEHIND = { version: '2025.01.15', latest_version: '2026.12.01', outdated: true };
const NEWER_TEXT = 'yt-dlp 有新版本 2026.12.01（当前 2025.01.15）';
const OLD_TEXT = 'yt-dlp 2023.03.04 已超过 90 天未更新';
const deno = { name: 'deno', version: '2.9.6', path: '/home/me/.tessaro/bin/deno' };

describe('the runtime notice', () => {
  it.each<[string, YtDlpStatus | null, boolean]>([
    ['yt-dlp present, no runtime', statusRecord({ js_runtime: null }), true],
    ['yt-dlp present, deno found', statusRecord({ js_runtime: deno }), false],
    ['yt-dlp missing, no runtime', missingStatus({ js_runtime: null }), false],
    ['the status unknown', null, false],
    // A backend that knows nothing of runtimes writes no key at all.
    ['no runtime key', { ...statusRecord(), js_runtime: undefined } as unknown as YtDlpStatus, false],
  ])('%s: shown %s', (_, status, shown) => {
    expect(showRuntimeNotice(status)).toBe(shown);
  });
});

describe('the update notice', () => {
  const managed = (over: Partial<YtDlpStatus>) => statusRecord({ managed: true, ...over });
  const system = (over: Partial<YtDlpStatus>) => statusRecord({ managed: false, path: '/usr/bin/yt-dlp', ...over });
  const auto = (on: boolean | undefined): AppSettings => {
    const s = settingsRecord();
    return on === undefined ? s : { ...s, auto_update_tools: on };
  };
  const configured = settingsRecord({ ytdlp_path: '/opt/yt-dlp' });

  it.each<[string, YtDlpStatus | null, AppSettings | null, UpdateNotice | null]>([
    ['current', system({ version: '2026.12.01', latest_version: '2026.12.01', outdated: false }), auto(true), null],
    ['an older backend without the keys', statusRecord(), auto(true), null],
    ['yt-dlp missing', missingStatus({ outdated: true }), auto(true), null],
    ['the status unknown', null, auto(true), null],
    ["Debian's, no latest known", system(DEBIAN), auto(true), { kind: 'update', text: OLD_TEXT }],
    ["the system's, a newer release known", system(BEHIND), auto(true), { kind: 'update', text: NEWER_TEXT }],
    ['the private copy, updates on', managed(BEHIND), auto(true), null],
    ['the private copy, the switch absent (on)', managed(BEHIND), auto(undefined), null],
    ['the private copy, settings not loaded (on)', managed(BEHIND), null, null],
    ['the private copy, updates off', managed(BEHIND), auto(false), { kind: 'update', text: NEWER_TEXT }],
    ['the private copy, updates on, no latest known', managed(DEBIAN), auto(true), { kind: 'update', text: OLD_TEXT }],
    ['a configured file', system(BEHIND), configured, { kind: 'configured', text: NEWER_TEXT, path: '/opt/yt-dlp' }],
    [
      'a configured file, updates off',
      system(DEBIAN),
      { ...configured, auto_update_tools: false },
      { kind: 'configured', text: OLD_TEXT, path: '/opt/yt-dlp' },
    ],
    // An empty text is no configured file: the search decides.
    ['an empty configured path', system(BEHIND), settingsRecord({ ytdlp_path: '' }), { kind: 'update', text: NEWER_TEXT }],
  ])('%s', (_, status, settings, expected) => {
    expect(updateNotice(status, settings)).toEqual(expected);
  });

  it.each<[Partial<YtDlpStatus>, string]>([
    [BEHIND, NEWER_TEXT],
    [DEBIAN, OLD_TEXT],
    [{ version: '2024.08.06', outdated: true }, 'yt-dlp 2024.08.06 已超过 90 天未更新'],
    [{ version: '2025.10.22', latest_version: '2025.11.12.1', outdated: true }, 'yt-dlp 有新版本 2025.11.12.1（当前 2025.10.22）'],
  ])('words %j as %s', (over, text) => {
    expect(outdatedText(statusRecord(over))).toBe(text);
  });
});

describe('install progress per tool', () => {
  const event = (percent: number, tool: 'yt-dlp' | 'deno'): InstallProgress => ({
    downloaded: percent,
    total: 100,
    percent,
    tool,
  });
  it.each<[string, 'yt-dlp' | 'deno', InstallProgress, number | null]>([
    ["yt-dlp's, for yt-dlp", 'yt-dlp', event(40, 'yt-dlp'), 40],
    ["deno's, for yt-dlp", 'yt-dlp', event(40, 'deno'), null],
    ["deno's, for deno", 'deno', event(12.5, 'deno'), 12.5],
    ["yt-dlp's, for deno", 'deno', event(12.5, 'yt-dlp'), null],
  ])('%s', (_, tool, payload, percent) => {
    expect(percentFor(tool, payload)).toBe(percent);
  });
});

it('words a background update with the new version', () => {
  expect(toolUpdatedText({ tool: 'yt-dlp', version: '2026.12.01' })).toBe('yt-dlp 已更新到 2026.12.01');
});
