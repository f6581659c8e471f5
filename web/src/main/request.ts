import type { AppSettings, DownloadRequest, VideoInfo } from '../lib/types';

// The page always asks for subtitles to be left alone; the languages are
// still named so that turning subtitles on later needs no other change.
const SUBTITLES_OFF = {
  enabled: false,
  auto_generated: false,
  embed: true,
  languages: ['zh-CN', 'en'],
};

// One download request for a probed address. Keys follow the backend's
// record order; the choices of the two drop-downs make the video mode.
export function buildDownloadRequest(
  entry: { url: string; info: VideoInfo },
  quality: string,
  container: string,
  settings: AppSettings,
): DownloadRequest {
  const { info } = entry;
  return {
    url: info.webpage_url ?? entry.url,
    title: info.title,
    thumbnail: info.thumbnail ?? null,
    mode: { kind: 'video', quality, container },
    output_dir: settings.output_dir,
    filename_template: settings.filename_template,
    subtitles: { ...SUBTITLES_OFF, languages: [...SUBTITLES_OFF.languages] },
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
