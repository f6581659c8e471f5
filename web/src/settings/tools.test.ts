import { describe, expect, it } from 'vitest';
import type { YtDlpStatus } from '../lib/types';
import { missingStatus, statusRecord } from '../test/records';
import { toolLines, updateCheckToast, type ToastWords, type ToolLine } from './tools';

const deno = { name: 'deno', version: '2.9.6', path: '/home/me/.tessaro/bin/deno' };
const ytdlp = (value: string, tone: ToolLine['tone'], path: string, note: string | null): ToolLine => ({
  label: 'yt-dlp',
  value,
  tone,
  path,
  note,
});
const runtimeFound: ToolLine = {
  label: 'JavaScript 运行时',
  value: 'deno 2.9.6',
  tone: 'ok',
  path: '/home/me/.tessaro/bin/deno',
  note: null,
};
const runtimeMissing: ToolLine = {
  label: 'JavaScript 运行时',
  value: '未找到',
  tone: 'none',
  path: null,
  note: 'YouTube 下载需要它，可在主界面安装 deno',
};

describe('the tools section lines', () => {
  it.each<[string, YtDlpStatus | null, ToolLine[]]>([
    [
      'current, with deno',
      statusRecord({ version: '2026.12.01', path: '/p/yt-dlp', js_runtime: deno, latest_version: '2026.12.01', outdated: false }),
      [ytdlp('2026.12.01', 'ok', '/p/yt-dlp', '已是最新版本'), runtimeFound],
    ],
    [
      'behind, no runtime',
      statusRecord({ version: '2025.01.15', path: '/p/yt-dlp', js_runtime: null, latest_version: '2026.12.01', outdated: true }),
      [ytdlp('2025.01.15', 'behind', '/p/yt-dlp', '有新版本 2026.12.01'), runtimeMissing],
    ],
    [
      'no latest known',
      statusRecord({ version: '2023.03.04', path: '/usr/bin/yt-dlp', js_runtime: deno, latest_version: null, outdated: true }),
      [ytdlp('2023.03.04', 'behind', '/usr/bin/yt-dlp', null), runtimeFound],
    ],
    [
      'yt-dlp missing',
      missingStatus({ js_runtime: null }),
      [{ label: 'yt-dlp', value: '未找到', tone: 'none', path: null, note: null }, runtimeMissing],
    ],
    [
      'the status unknown',
      null,
      [
        { label: 'yt-dlp', value: '状态未知', tone: 'none', path: null, note: null },
        { label: 'JavaScript 运行时', value: '状态未知', tone: 'none', path: null, note: null },
      ],
    ],
  ])('%s', (_, status, lines) => {
    expect(toolLines(status)).toEqual(lines);
  });
});

describe('the answer to checking for updates', () => {
  it.each<[string, Partial<YtDlpStatus>, ToastWords]>([
    [
      'current',
      { version: '2026.12.01', latest_version: '2026.12.01', outdated: false },
      { kind: 'success', title: 'yt-dlp 已是最新版本', description: '当前 2026.12.01' },
    ],
    [
      'a newer release',
      { version: '2025.01.15', latest_version: '2026.12.01', outdated: true },
      { kind: 'info', title: 'yt-dlp 有新版本 2026.12.01', description: '当前 2025.01.15' },
    ],
    [
      'old, no latest known',
      { version: '2023.03.04', latest_version: null, outdated: true },
      { kind: 'info', title: 'yt-dlp 2023.03.04 已超过 90 天未更新' },
    ],
    // Not knowing the latest release is not being up to date.
    [
      'recent, no latest known',
      { version: '2026.11.20', latest_version: null, outdated: false },
      { kind: 'info', title: '暂时无法获取最新版本', description: '请检查网络或代理设置' },
    ],
    [
      'yt-dlp missing',
      { installed: false, version: null, latest_version: '2026.12.01', outdated: false },
      { kind: 'info', title: '未检测到 yt-dlp', description: '最新版本 2026.12.01' },
    ],
    ['yt-dlp missing, no latest', { installed: false, version: null, latest_version: null }, { kind: 'info', title: '未检测到 yt-dlp' }],
  ])('%s', (_, over, words) => {
    expect(updateCheckToast(statusRecord(over))).toEqual(words);
  });
});
