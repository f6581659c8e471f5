// Which tool notices the main column shows for a tool status and the
// settings, and their texts. Kept free of React so the rules can be checked
// as tables.
import { autoUpdateOn } from '../lib/tools';
import type { AppSettings, InstallProgress, ToolName, ToolUpdated, YtDlpStatus } from '../lib/types';

export const RUNTIME_NOTICE_TITLE = 'YouTube 下载需要 JavaScript 运行时 deno';
export const RUNTIME_NOTICE_LINE = '没有它只能找到部分格式，下载会失败。deno 会下载到 ~/.tessaro/bin/。';

// Only while yt-dlp is there: without it the install notice comes first, and
// a backend that does not report runtimes at all writes no key, which says
// nothing about the machine.
export function showRuntimeNotice(status: YtDlpStatus | null): boolean {
  return status !== null && status.installed && status.js_runtime === null;
}

export function outdatedText(status: YtDlpStatus): string {
  const version = status.version ?? '';
  return status.latest_version
    ? `yt-dlp 有新版本 ${status.latest_version}（当前 ${version}）`
    : `yt-dlp ${version} 已超过 90 天未更新`;
}

export type UpdateNotice =
  // "更新" installs the newest release as the private copy, which then wins.
  | { kind: 'update'; text: string }
  // A configured file wins over the private copy, so installing one would
  // change nothing; the notice offers to drop the setting instead.
  | { kind: 'configured'; text: string; path: string };

export function updateNotice(status: YtDlpStatus | null, settings: AppSettings | null): UpdateNotice | null {
  if (!status?.installed || status.outdated !== true) return null;
  const text = outdatedText(status);
  const configured = settings?.ytdlp_path;
  if (configured) return { kind: 'configured', text, path: configured };
  // The backend replaces its own copy by itself once it knows a newer
  // release, and says so with an event; a button would only race it. A copy
  // old by its age alone is left to the person.
  if (autoUpdateOn(settings) && status.managed === true && status.latest_version) return null;
  return { kind: 'update', text };
}

export const CONFIGURED_LINE = '正在使用设置中指定的文件，更新不会替换它：';

// The percent an install progress event means for the install of `tool`, or
// null when it is another tool's.
export function percentFor(tool: ToolName, payload: InstallProgress): number | null {
  return payload.tool === tool ? payload.percent : null;
}

export interface InstallTexts {
  success: string;
  failure: string;
}

export const YTDLP_INSTALL: InstallTexts = { success: 'yt-dlp 已就绪', failure: '安装失败' };
export const YTDLP_UPDATE: InstallTexts = { success: 'yt-dlp 已更新', failure: '更新失败' };
export const DENO_INSTALL: InstallTexts = { success: 'deno 已就绪', failure: 'deno 安装失败' };

export function toolUpdatedText(update: ToolUpdated): string {
  return `${update.tool} 已更新到 ${update.version}`;
}
