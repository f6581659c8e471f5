// The probe's formats as a person chooses among them, and the choice turned
// into yt-dlp's format selector. Kept free of React so the order and the
// selector can be checked as tables.
import type { DownloadMode, VideoFormat } from '../lib/types';

// A format id comes from the probed page and ends up after yt-dlp's -f, so
// only plain ids are ever offered; anything else (spaces, slashes, brackets,
// selector syntax) is left out of the table.
const FORMAT_ID = /^[A-Za-z0-9_.-]{1,64}$/;

export function offeredId(id: string): boolean {
  return FORMAT_ID.test(id);
}

export interface FormatTable {
  // Formats with a picture, best first; some carry sound too.
  video: VideoFormat[];
  // Sound alone, best first.
  audio: VideoFormat[];
}

// yt-dlp writes the resolution as "1920x1080", sometimes as "720p"; the
// height is what a person calls a quality by.
export function heightOf(format: VideoFormat): number | null {
  const text = format.resolution ?? '';
  const size = /^(\d+)x(\d+)$/.exec(text);
  if (size) return Number(size[2]);
  const named = /^(\d+)p/i.exec(text);
  return named ? Number(named[1]) : null;
}

// A missing figure counts as less than any figure, so a format that tells
// nothing about itself goes to the end of its group.
const figure = (n: number | null | undefined) => (n != null && Number.isFinite(n) ? n : -1);

function byFigures(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return b[i]! - a[i]!;
  }
  return 0;
}

// Video best first (height, then frame rate, then bit rate), sound-only apart,
// best first by bit rate. A format with neither picture nor sound (a
// storyboard, a manifest yt-dlp could not read) is no use to choose.
export function formatTable(formats: readonly VideoFormat[]): FormatTable {
  const offered = formats.filter((f) => offeredId(f.format_id));
  const video = offered
    .filter((f) => f.has_video)
    .sort((a, b) =>
      byFigures([figure(heightOf(a)), figure(a.fps), figure(a.tbr)], [figure(heightOf(b)), figure(b.fps), figure(b.tbr)]),
    );
  const audio = offered
    .filter((f) => !f.has_video && f.has_audio)
    .sort((a, b) => byFigures([figure(a.tbr)], [figure(b.tbr)]));
  return { video, audio };
}

// A card's own formats: one with a picture, and a sound-only one to go with
// it unless the picked one carries sound itself.
export interface FormatChoice {
  video: VideoFormat | null;
  audio: VideoFormat | null;
}

export const NO_CHOICE: FormatChoice = { video: null, audio: null };

// A format that carries both replaces any sound picked before, and a sound
// picked later replaces such a format: one download never merges two sounds.
export function pickFormat(choice: FormatChoice, format: VideoFormat): FormatChoice {
  if (format.has_video) return { video: format, audio: format.has_audio ? null : choice.audio };
  const video = choice.video?.has_audio ? null : choice.video;
  return { video, audio: format };
}

// The selector for yt-dlp: "VIDEO+AUDIO", the one id of a format with both,
// or a silent video alone. Nothing without a picture, and nothing whose id is
// not a plain one, whatever the choice holds.
export function formatSelector(choice: FormatChoice): string | null {
  const { video, audio } = choice;
  if (!video || !offeredId(video.format_id)) return null;
  if (!audio) return video.format_id;
  if (video.has_audio || !audio.has_audio || audio.has_video || !offeredId(audio.format_id)) return null;
  return `${video.format_id}+${audio.format_id}`;
}

export function customMode(choice: FormatChoice): DownloadMode | null {
  const selector = formatSelector(choice);
  return selector ? { kind: 'custom', format_selector: selector } : null;
}

// What the card says about the choice, e.g. "1920x1080 · m4a".
export function choiceLabel(choice: FormatChoice): string {
  const { video, audio } = choice;
  if (!video) return '';
  const picture = video.resolution || video.format_id;
  if (audio) return `${picture} · ${audio.ext}`;
  return video.has_audio ? `${picture} · ${video.ext}` : `${picture} · 无音频`;
}
