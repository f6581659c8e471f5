// The records exchanged with the backend, keyed exactly as they arrive on the
// wire (snake_case). Records that the backend keeps as state always carry
// every key and write null for "nothing"; the probe records (VideoInfo,
// VideoFormat) leave such keys out instead, so those fields are both optional
// and nullable here and readers must treat the two alike.

export type Theme = 'light' | 'system' | 'dark';

export type TaskStatus =
  | 'pending'
  | 'running'
  | 'postprocessing'
  | 'completed'
  | 'failed'
  | 'cancelled';

export interface AppSettings {
  output_dir: string;
  filename_template: string;
  default_quality: string;
  default_container: string;
  // Not shown by the page, but travels back unchanged on every save.
  default_audio_format: string;
  theme: Theme;
  // Not used by the page; kept so that a save returns it untouched.
  language: string;
  speed_limit: string | null;
  proxy: string | null;
  cookies_from_browser: string | null;
  max_concurrent: number;
  embed_metadata: boolean;
  embed_thumbnail: boolean;
  write_thumbnail: boolean;
  ytdlp_path: string | null;
  ffmpeg_path: string | null;
  // Absent in settings written before it existed: on.
  auto_update_tools?: boolean;
  // Whether a list's tasks go into a folder named after it. Absent: on.
  playlist_folder?: boolean;
  // Absent until someone chooses: see subtitlesOf in choices.ts.
  subtitles?: SubtitlesOption;
}

export type DownloadMode =
  | { kind: 'video'; quality: string; container: string }
  | { kind: 'audio'; format: string; quality: string }
  | { kind: 'custom'; format_selector: string };

export interface SubtitlesOption {
  enabled: boolean;
  auto_generated: boolean;
  embed: boolean;
  languages: string[];
}

export interface DownloadRequest {
  url: string;
  title: string | null;
  thumbnail: string | null;
  mode: DownloadMode;
  output_dir: string;
  filename_template: string | null;
  subtitles: SubtitlesOption;
  embed_metadata: boolean;
  embed_thumbnail: boolean;
  write_thumbnail: boolean;
  speed_limit: string | null;
  proxy: string | null;
  cookies_from_browser: string | null;
  playlist_items: string | null;
  extra_args: string[];
  // The list an entry was picked from; the backend puts the file into a
  // folder named after it. Left out for a single video.
  playlist_title?: string | null;
}

export interface DownloadTask {
  id: string;
  url: string;
  title: string;
  thumbnail: string | null;
  status: TaskStatus;
  // A percentage that was not a finite number arrives as null.
  progress: number | null;
  speed: string | null;
  eta: string | null;
  size_total: string | null;
  size_downloaded: string | null;
  output_path: string | null;
  error: string | null;
  created_at: number;
  finished_at: number | null;
}

export interface HistoryItem {
  id: string;
  url: string;
  title: string;
  thumbnail: string | null;
  output_path: string | null;
  status: TaskStatus;
  // A display label, not a DownloadMode object.
  mode: string;
  created_at: number;
  finished_at: number | null;
}

export interface ProgressUpdate {
  task_id: string;
  // A percentage that was not a finite number arrives as null.
  percent: number | null;
  speed: string | null;
  eta: string | null;
  size_total: string | null;
  size_downloaded: string | null;
  status: TaskStatus;
  message: string | null;
}

export interface VideoFormat {
  format_id: string;
  ext: string;
  resolution?: string | null;
  fps?: number | null;
  vcodec?: string | null;
  acodec?: string | null;
  filesize?: number | null;
  tbr?: number | null;
  format_note?: string | null;
  has_video: boolean;
  has_audio: boolean;
  // The audio's language as the site names it, when it says.
  language?: string | null;
}

// One entry of a list as the flat listing gives it. Any key may be missing,
// the address too, and an address may be other than http(s): such an entry
// is shown but can't be started.
export interface PlaylistEntry {
  id?: string | null;
  url?: string | null;
  title?: string | null;
  duration?: number | null;
  thumbnail?: string | null;
}

export interface VideoInfo {
  id: string;
  title: string;
  description?: string | null;
  uploader?: string | null;
  channel?: string | null;
  duration?: number | null;
  thumbnail?: string | null;
  webpage_url?: string | null;
  view_count?: number | null;
  upload_date?: string | null;
  extractor?: string | null;
  is_playlist: boolean;
  playlist_count?: number | null;
  formats: VideoFormat[];
  subtitles: string[];
  // A list's entries in its order; absent for a single video.
  entries?: PlaylistEntry[] | null;
}

export interface YtDlpStatus {
  installed: boolean;
  version: string | null;
  path: string | null;
  ffmpeg_installed: boolean;
  ffmpeg_path: string | null;
  js_runtime: JsRuntime | null;
  // The newest known yt-dlp release, and whether the one in use is older
  // than it (or, with none known, more than 90 days old). Older backends
  // leave both out.
  latest_version?: string | null;
  outdated?: boolean;
  // Whether the yt-dlp in use is the application's own private copy, the
  // one an update replaces.
  managed?: boolean;
}

export interface JsRuntime {
  name: string;
  version: string;
  path: string;
}

export interface ProxyCandidate {
  kind: string;
  url: string;
  label: string;
  source: string;
}

// Payload of "install://progress". Only the last event of an install carries
// `done`; `tool` names what is being installed.
export interface InstallProgress {
  done?: boolean;
  downloaded: number;
  percent: number;
  total: number;
  tool: ToolName;
}

export type ToolName = 'yt-dlp' | 'deno';

// Payload of "tools://updated": a tool was replaced by a newer release in
// the background.
export interface ToolUpdated {
  tool: ToolName;
  version: string;
}
