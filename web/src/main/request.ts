import { subtitlesOf, type LinkMode } from '../lib/choices';
import type { AppSettings, DownloadMode, DownloadRequest, VideoInfo } from '../lib/types';
import { customMode, type FormatChoice } from './formats';

// The controls row's choices at the moment the start button is pressed.
export interface DownloadChoices {
  linkMode: LinkMode;
  quality: string;
  container: string;
  audioFormat: string;
}

// yt-dlp's audio quality scale runs from 0 (best) to 10; the page offers no
// choice, so a conversion never costs more quality than the format itself does.
const BEST_AUDIO_QUALITY = '0';

// What the backend is asked to fetch. The short mode only changes the text
// area's hint, so it downloads exactly like the video mode; the drop-downs that
// a mode hides do not leak into its request.
export function downloadModeFor(choices: DownloadChoices): DownloadMode {
  if (choices.linkMode === 'audio') {
    return { kind: 'audio', format: choices.audioFormat, quality: BEST_AUDIO_QUALITY };
  }
  return { kind: 'video', quality: choices.quality, container: choices.container };
}

// One download request for a probed address. Keys follow the backend's
// record order. A card whose formats were chosen by hand asks for exactly
// those; every other card takes the controls row's mode.
export function buildDownloadRequest(
  entry: { url: string; info: VideoInfo; format?: FormatChoice | null },
  mode: DownloadMode,
  settings: AppSettings,
): DownloadRequest {
  const { info } = entry;
  const subtitles = subtitlesOf(settings);
  return {
    url: info.webpage_url ?? entry.url,
    title: info.title,
    thumbnail: info.thumbnail ?? null,
    mode: (entry.format && customMode(entry.format)) || mode,
    output_dir: settings.output_dir,
    filename_template: settings.filename_template,
    // A copy, so that nothing done to one request reaches the settings.
    subtitles: { ...subtitles, languages: [...subtitles.languages] },
    embed_metadata: settings.embed_metadata,
    embed_thumbnail: settings.embed_thumbnail,
    write_thumbnail: settings.write_thumbnail,
    speed_limit: settings.speed_limit,
    proxy: settings.proxy,
    cookies_from_browser: settings.cookies_from_browser,
    playlist_items: null,
    extra_args: [],
  };
}
