// What the settings' "工具" section shows for a tool status, and the toast
// that answers "检查更新". Kept free of React so the rules read as tables.
import type { YtDlpStatus } from '../lib/types';
import { runtimeLabel } from '../lib/tools';

export type ToolTone = 'ok' | 'behind' | 'none';

export interface ToolLine {
  label: string;
  // The version, or the words for a tool that was not found.
  value: string;
  // How the value reads: a tool in order, one in use but behind, or none.
  tone: ToolTone;
  path: string | null;
  // A muted line under the path, when there is something to add.
  note: string | null;
}

const UNKNOWN = '状态未知';

function ytDlpNote(status: YtDlpStatus): string | null {
  if (!status.latest_version) return null;
  return status.outdated ? `有新版本 ${status.latest_version}` : `已是最新版本`;
}

// With no status (the check failed) neither tool is said to be missing: the
// page does not know.
export function toolLines(status: YtDlpStatus | null): ToolLine[] {
  if (!status) {
    return [
      { label: 'yt-dlp', value: UNKNOWN, tone: 'none', path: null, note: null },
      { label: 'JavaScript 运行时', value: UNKNOWN, tone: 'none', path: null, note: null },
    ];
  }
  const runtime = status.js_runtime ?? null;
  return [
    status.installed
      ? {
          label: 'yt-dlp',
          value: status.version ?? '版本未知',
          tone: status.outdated ? 'behind' : 'ok',
          path: status.path,
          note: ytDlpNote(status),
        }
      : { label: 'yt-dlp', value: '未找到', tone: 'none', path: null, note: null },
    runtime
      ? { label: 'JavaScript 运行时', value: runtimeLabel(runtime), tone: 'ok', path: runtime.path, note: null }
      : {
          label: 'JavaScript 运行时',
          value: '未找到',
          tone: 'none',
          path: null,
          note: 'YouTube 下载需要它，可在主界面安装 deno',
        },
  ];
}

export interface ToastWords {
  kind: 'success' | 'info';
  title: string;
  description?: string;
}

// The answer to "检查更新". With no latest release known the check could not
// reach the release page, which is not the same as being up to date.
export function updateCheckToast(status: YtDlpStatus): ToastWords {
  const latest = status.latest_version ?? null;
  const version = status.version ?? '';
  if (!status.installed) {
    return latest
      ? { kind: 'info', title: '未检测到 yt-dlp', description: `最新版本 ${latest}` }
      : { kind: 'info', title: '未检测到 yt-dlp' };
  }
  if (status.outdated) {
    return latest
      ? { kind: 'info', title: `yt-dlp 有新版本 ${latest}`, description: `当前 ${version}` }
      : { kind: 'info', title: `yt-dlp ${version} 已超过 90 天未更新` };
  }
  if (!latest) return { kind: 'info', title: '暂时无法获取最新版本', description: '请检查网络或代理设置' };
  return { kind: 'success', title: 'yt-dlp 已是最新版本', description: `当前 ${version}` };
}
