import { describe, expect, it } from 'vitest';
import { buildDownloadRequest, downloadModeFor, type DownloadChoices } from './request';
import { settingsRecord, videoInfo } from '../test/records';

// Every setting the request copies differs from its default, and the default
// quality and container differ from the two choices, so the request shows
// where each of its fields came from.
const settings = settingsRecord({
  output_dir: '/home/me/Downloads/Tessaro',
  filename_template: '%(uploader)s - %(title)s.%(ext)s',
  default_quality: '720',
  default_container: 'mkv',
  speed_limit: '2M',
  proxy: 'socks5://127.0.0.1:7890',
  cookies_from_browser: 'firefox',
  embed_metadata: false,
  embed_thumbnail: true,
  write_thumbnail: true,
  ytdlp_path: '/opt/yt-dlp',
});

const full = videoInfo({
  id: 'abc',
  title: '一段视频',
  thumbnail: 'https://i.ytimg.com/vi/abc/hq.jpg',
  webpage_url: 'https://www.youtube.com/watch?v=abc',
  subtitles: ['en'],
});

describe('buildDownloadRequest', () => {
  it('fills every field from the probe result, the two choices and the settings, in record order', () => {
    const request = buildDownloadRequest(
      { url: 'https://youtu.be/abc', info: full },
      { kind: 'video', quality: '2160', container: 'webm' },
      settings,
    );
    expect(request).toEqual({
      url: 'https://www.youtube.com/watch?v=abc',
      title: '一段视频',
      thumbnail: 'https://i.ytimg.com/vi/abc/hq.jpg',
      mode: { kind: 'video', quality: '2160', container: 'webm' },
      output_dir: '/home/me/Downloads/Tessaro',
      filename_template: '%(uploader)s - %(title)s.%(ext)s',
      subtitles: { enabled: false, auto_generated: false, embed: true, languages: ['zh-CN', 'en'] },
      embed_metadata: false,
      embed_thumbnail: true,
      write_thumbnail: true,
      speed_limit: '2M',
      proxy: 'socks5://127.0.0.1:7890',
      cookies_from_browser: 'firefox',
      playlist_items: null,
      extra_args: [],
    });
    // The backend writes and reads its records in this key order.
    expect(Object.keys(request)).toEqual([
      'url',
      'title',
      'thumbnail',
      'mode',
      'output_dir',
      'filename_template',
      'subtitles',
      'embed_metadata',
      'embed_thumbnail',
      'write_thumbnail',
      'speed_limit',
      'proxy',
      'cookies_from_browser',
      'playlist_items',
      'extra_args',
    ]);
  });

  it.each([
    ['keys left out', {}],
    ['keys holding null', { webpage_url: null, thumbnail: null }],
  ])('falls back to the typed address and no picture with %s', (_name, extra) => {
    const info = videoInfo({ id: 'x', title: 'T', ...extra });
    const request = buildDownloadRequest({ url: 'https://example.com/v/1', info }, { kind: 'video', quality: 'best', container: 'mp4' }, {
      ...settings,
      speed_limit: null,
      proxy: null,
      cookies_from_browser: null,
    });
    expect(request.url).toBe('https://example.com/v/1');
    expect(request.thumbnail).toBeNull();
    expect(JSON.parse(JSON.stringify(request))).toMatchObject({
      thumbnail: null,
      speed_limit: null,
      proxy: null,
      cookies_from_browser: null,
      playlist_items: null,
    });
  });
});

describe('downloadModeFor', () => {
  // Every choice differs from every other, so a mode that took a value from
  // the wrong drop-down would show it.
  const choices = { quality: '1440', container: 'webm', audioFormat: 'flac' };

  it.each<[DownloadChoices['linkMode'], unknown]>([
    ['video', { kind: 'video', quality: '1440', container: 'webm' }],
    // Short videos are fetched like any other video.
    ['short', { kind: 'video', quality: '1440', container: 'webm' }],
    // Quality and container are hidden in audio mode and stay out of its request.
    ['audio', { kind: 'audio', format: 'flac', quality: '0' }],
  ])('%s mode', (linkMode, expected) => {
    const mode = downloadModeFor({ linkMode, ...choices });
    expect(mode).toEqual(expected);
    // The backend reads the mode's keys in this order.
    expect(Object.keys(mode)).toEqual(Object.keys(expected as object));
  });

  it('puts the audio mode into the request unchanged', () => {
    const mode = downloadModeFor({ linkMode: 'audio', ...choices, audioFormat: 'mp3' });
    const request = buildDownloadRequest({ url: 'https://example.com/v/2', info: full }, mode, settings);
    expect(JSON.parse(JSON.stringify(request)).mode).toEqual({ kind: 'audio', format: 'mp3', quality: '0' });
  });
});
