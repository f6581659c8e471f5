import { describe, expect, it } from 'vitest';
import { buildDownloadRequest, downloadModeFor, type DownloadChoices } from './request';
import { settingsRecord, videoInfo } from '../test/records';
import { DEFAULT_SUBTITLES } from '../lib/choices';
import type { SubtitlesOption, VideoFormat } from '../lib/types';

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
  subtitles: { enabled: true, auto_generated: true, embed: false, languages: ['ja', 'en-US'] },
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
      subtitles: { enabled: true, auto_generated: true, embed: false, languages: ['ja', 'en-US'] },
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

describe('subtitles of a request', () => {
  it.each<[string, SubtitlesOption | undefined, SubtitlesOption]>([
    ['chosen in the settings', settings.subtitles, settings.subtitles!],
    // A settings file from before the choice existed.
    ['absent from the settings', undefined, DEFAULT_SUBTITLES],
  ])('are the ones %s, in the record key order', (_name, subtitles, expected) => {
    const request = buildDownloadRequest(
      { url: 'https://example.com/v/3', info: full },
      { kind: 'video', quality: 'best', container: 'mp4' },
      { ...settings, subtitles },
    );
    expect(request.subtitles).toEqual(expected);
    expect(Object.keys(request.subtitles)).toEqual(['enabled', 'auto_generated', 'embed', 'languages']);
    // The request owns its list: whatever happens to it later (a batch that
    // adds to it, a test that edits it) cannot reach the settings.
    request.subtitles.languages.push('xx');
    expect(expected.languages).not.toContain('xx');
  });
});

describe('a card with formats chosen by hand', () => {
  const format = (id: string, video: boolean, audio: boolean): VideoFormat => ({
    format_id: id,
    ext: video ? 'mp4' : 'm4a',
    resolution: video ? '1920x1080' : 'audio only',
    has_video: video,
    has_audio: audio,
  });
  const rowMode = { kind: 'video', quality: '720', container: 'mp4' } as const;

  it.each<[string, Parameters<typeof buildDownloadRequest>[0]['format'], unknown]>([
    ['video and audio', { video: format('137', true, false), audio: format('140', false, true) }, { kind: 'custom', format_selector: '137+140' }],
    ['one format with both', { video: format('22', true, true), audio: null }, { kind: 'custom', format_selector: '22' }],
    ['no choice', undefined, rowMode],
    // Nothing usable chosen: the controls row decides, as for any card.
    ['audio alone', { video: null, audio: format('140', false, true) }, rowMode],
  ])('%s', (_name, choice, mode) => {
    const request = buildDownloadRequest({ url: 'https://example.com/v/4', info: full, format: choice }, rowMode, settings);
    expect(request.mode).toEqual(mode);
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
