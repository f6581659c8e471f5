import type { AppSettings, DownloadTask, HistoryItem, ProxyCandidate, VideoInfo, YtDlpStatus } from '../lib/types';

// Small, valid records for the page tests. Each default is an unremarkable
// record; a test that depends on a particular value passes it as an override,
// so the value it relies on stays visible where it is used.

// The backend's own default settings, with a home directory filled in.
export function settingsRecord(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    output_dir: '/Users/me/Downloads/Tessaro',
    filename_template: '%(title)s.%(ext)s',
    default_quality: '1080',
    default_container: 'mp4',
    default_audio_format: 'mp3',
    theme: 'system',
    language: 'zh-CN',
    speed_limit: null,
    proxy: null,
    cookies_from_browser: null,
    max_concurrent: 2,
    embed_metadata: true,
    embed_thumbnail: false,
    write_thumbnail: false,
    ytdlp_path: null,
    ffmpeg_path: null,
    ...overrides,
  };
}

// Both tools and a JavaScript runtime found, yt-dlp current, so no notice or
// warning appears unless a test asks for one.
export function statusRecord(overrides: Partial<YtDlpStatus> = {}): YtDlpStatus {
  return {
    installed: true,
    version: '2025.01.15',
    path: '/usr/bin/yt-dlp',
    ffmpeg_installed: true,
    ffmpeg_path: '/usr/bin/ffmpeg',
    js_runtime: { name: 'deno', version: '2.9.6', path: '/Users/me/.tessaro/bin/deno' },
    ...overrides,
  };
}

// No yt-dlp anywhere; ffmpeg is still found unless the overrides say otherwise.
export function missingStatus(overrides: Partial<YtDlpStatus> = {}): YtDlpStatus {
  return statusRecord({ installed: false, version: null, path: null, ...overrides });
}

// A download under way, with every live figure present.
export function taskRecord(overrides: Partial<DownloadTask> = {}): DownloadTask {
  return {
    id: 't1',
    url: 'https://example.com/v',
    title: '视频',
    thumbnail: null,
    status: 'running',
    progress: 10,
    speed: '1.00MiB/s',
    eta: '00:30',
    size_total: '100.00MiB',
    size_downloaded: '10.00MiB',
    output_path: null,
    error: null,
    created_at: 1_700_000_000,
    finished_at: null,
    ...overrides,
  };
}

// A finished download as the history file keeps it, its file still known.
export function historyRecord(overrides: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id: 'h1',
    url: 'https://example.com/old',
    title: '旧视频',
    thumbnail: null,
    output_path: '/Users/me/Downloads/Tessaro/旧视频.mp4',
    status: 'completed',
    mode: '视频 · 1080 · mp4',
    created_at: 1_699_990_000,
    finished_at: 1_699_990_100,
    ...overrides,
  };
}

// Only the keys a probe always writes: like the backend, the record leaves
// every optional key out rather than writing null, so a test that needs an
// uploader, a duration or an address passes it.
export function videoInfo(overrides: Partial<VideoInfo> = {}): VideoInfo {
  return {
    id: 'abc',
    title: '一段视频',
    is_playlist: false,
    formats: [],
    subtitles: [],
    ...overrides,
  };
}

export function proxyCandidate(overrides: Partial<ProxyCandidate> = {}): ProxyCandidate {
  return {
    kind: 'http',
    url: 'http://127.0.0.1:7890',
    label: 'Clash / ClashX / Mihomo',
    source: 'scan',
    ...overrides,
  };
}
