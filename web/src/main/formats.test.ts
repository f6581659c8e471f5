import { describe, expect, it } from 'vitest';
import type { VideoFormat } from '../lib/types';
import { choiceLabel, formatSelector, formatTable, heightOf, NO_CHOICE, pickFormat, type FormatChoice } from './formats';

const f = (id: string, extra: Partial<VideoFormat> = {}): VideoFormat => ({
  format_id: id,
  ext: 'mp4',
  has_video: true,
  has_audio: false,
  ...extra,
});
const audio = (id: string, tbr: number | null, extra: Partial<VideoFormat> = {}) =>
  f(id, { ext: 'm4a', resolution: 'audio only', has_video: false, has_audio: true, tbr, ...extra });

describe('heightOf', () => {
  it.each<[string | null | undefined, number | null]>([
    ['1920x1080', 1080],
    ['720p', 720],
    ['1080p60', 1080],
    ['audio only', null],
    [undefined, null],
    ['x1080', null],
  ])('%j is %j', (resolution, height) => {
    expect(heightOf(f('1', { resolution }))).toBe(height);
  });
});

describe('formatTable', () => {
  it('puts pictures best first by height, then frame rate, then bit rate, and sound apart by bit rate', () => {
    const formats = [
      audio('a-low', 48),
      f('360', { resolution: '640x360', fps: 30, tbr: 500 }),
      f('1080-30', { resolution: '1920x1080', fps: 30, tbr: 4000 }),
      audio('a-unknown', null),
      f('1080-60-low', { resolution: '1920x1080', fps: 60, tbr: 5000 }),
      f('1080-60-high', { resolution: '1920x1080', fps: 60, tbr: 8000 }),
      f('both-720', { resolution: '1280x720', has_audio: true, tbr: 2500 }),
      f('unsized', { tbr: 9000 }),
      audio('a-high', 160),
    ];
    const table = formatTable(formats);
    expect(table.video.map((x) => x.format_id)).toEqual([
      '1080-60-high', '1080-60-low', '1080-30', 'both-720', '360', 'unsized',
    ]);
    expect(table.audio.map((x) => x.format_id)).toEqual(['a-high', 'a-low', 'a-unknown']);
  });

  it('keeps the probe order between formats that tell nothing apart', () => {
    const table = formatTable([f('b', { resolution: '640x360' }), f('a', { resolution: '640x360' })]);
    expect(table.video.map((x) => x.format_id)).toEqual(['b', 'a']);
  });

  it.each([
    ['neither picture nor sound', f('sb0', { has_video: false, has_audio: false })],
    ['an id with selector syntax', f('137+140')],
    ['an id with a slash', f('best/worst')],
    ['an id with a space', f('22 ')],
    ['an id with brackets', f('b[height<480]')],
    ['an empty id', f('')],
    ['an id of 65 characters', f('a'.repeat(65))],
    ['an id outside ASCII', f('格式')],
  ])('leaves out %s', (_name, format) => {
    const table = formatTable([format, f('ok-1.hls_2')]);
    expect([...table.video, ...table.audio].map((x) => x.format_id)).toEqual(['ok-1.hls_2']);
  });

  it('offers an id of 64 plain characters', () => {
    expect(formatTable([f('A'.repeat(64))]).video).toHaveLength(1);
  });
});

const v1080 = f('137', { resolution: '1920x1080' });
const v720both = f('22', { resolution: '1280x720', has_audio: true });
const m4a = audio('140', 128);
const opus = audio('251', 160, { ext: 'webm' });

describe('picking formats', () => {
  // Each row: the picks in order, then the choice's video and audio ids, the
  // selector sent to yt-dlp and what the card says.
  it.each<[string, VideoFormat[], string | null, string | null, string | null, string]>([
    ['a video, then a sound', [v1080, m4a], '137', '140', '137+140', '1920x1080 · m4a'],
    ['a sound, then a video', [m4a, v1080], '137', '140', '137+140', '1920x1080 · m4a'],
    ['a format with both', [v720both], '22', null, '22', '1280x720 · mp4'],
    ['a sound, then a format with both: the sound goes', [m4a, v720both], '22', null, '22', '1280x720 · mp4'],
    ['a format with both, then a sound: the format goes', [v720both, opus], null, '251', null, ''],
    ['a silent video alone', [v1080], '137', null, '137', '1920x1080 · 无音频'],
    ['a sound alone', [m4a], null, '140', null, ''],
    ['the last video wins', [v1080, m4a, v720both, f('136', { resolution: '1280x720' })], '136', null, '136', '1280x720 · 无音频'],
    ['nothing', [], null, null, null, ''],
  ])('%s', (_name, picks, videoId, audioId, selector, label) => {
    const choice = picks.reduce(pickFormat, NO_CHOICE);
    expect(choice.video?.format_id ?? null).toBe(videoId);
    expect(choice.audio?.format_id ?? null).toBe(audioId);
    expect(formatSelector(choice)).toBe(selector);
    expect(choiceLabel(choice)).toBe(label);
  });

  // A choice is built from offered formats only, but the selector is what
  // reaches yt-dlp, so it checks the ids once more itself.
  it.each<[string, FormatChoice]>([
    ['a video id with selector syntax', { video: f('bv*+ba'), audio: null }],
    ['an audio id with a slash', { video: v1080, audio: audio('140/best', 128) }],
    ['a sound with a picture as the audio part', { video: v1080, audio: v720both }],
  ])('builds no selector for %s', (_name, choice) => {
    expect(formatSelector(choice)).toBeNull();
  });

  it('names a format without a resolution by its id', () => {
    expect(choiceLabel({ video: f('hls-1'), audio: m4a })).toBe('hls-1 · m4a');
  });
});
