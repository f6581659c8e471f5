// Every list of choices the page offers, and the values it takes until the
// settings say otherwise, each written once. Where two controls name the same
// choice differently (the drop-down beside the link area says "4K", the
// settings panel "4K · 2160p"), both names stand in the one entry.
import type { AppSettings, SubtitlesOption, Theme } from './types';
import type { Option } from '../ui/Select';

// "video" and "short" differ only in what the text area suggests pasting;
// "audio" asks for the sound alone, in a format of its own drop-down.
export type LinkMode = 'video' | 'short' | 'audio';

interface Choice {
  value: string;
  // Beside the link area, where the drop-downs are narrow.
  short: string;
  // In the settings panel.
  long: string;
}

const QUALITIES: readonly Choice[] = [
  { value: 'best', short: '最佳', long: '最佳画质' },
  { value: '2160', short: '4K', long: '4K · 2160p' },
  { value: '1440', short: '2K', long: '2K · 1440p' },
  { value: '1080', short: '1080p', long: '1080p' },
  { value: '720', short: '720p', long: '720p' },
  { value: '480', short: '480p', long: '480p' },
];

const CONTAINERS: readonly Choice[] = [
  { value: 'mp4', short: 'MP4', long: 'MP4' },
  { value: 'mkv', short: 'MKV', long: 'MKV' },
  { value: 'webm', short: 'WEBM', long: 'WebM' },
];

const named = (choices: readonly Choice[], name: 'short' | 'long'): readonly Option[] =>
  choices.map((choice) => ({ value: choice.value, label: choice[name] }));

export const LINK_QUALITY_OPTIONS = named(QUALITIES, 'short');
export const LINK_CONTAINER_OPTIONS = named(CONTAINERS, 'short');
export const QUALITY_OPTIONS = named(QUALITIES, 'long');
export const CONTAINER_OPTIONS = named(CONTAINERS, 'long');

// The formats yt-dlp can convert extracted sound into; the label is the name a
// person knows the file type by.
export const AUDIO_FORMAT_OPTIONS: readonly Option[] = ['mp3', 'm4a', 'opus', 'flac', 'wav'].map((value) => ({
  value,
  label: value.toUpperCase(),
}));

// The empty value stands for "no browser"; the record stores null for it.
export const BROWSER_OPTIONS: readonly Option[] = [
  { value: '', label: '不使用' },
  { value: 'safari', label: 'Safari' },
  { value: 'chrome', label: 'Chrome' },
  { value: 'edge', label: 'Edge' },
  { value: 'firefox', label: 'Firefox' },
  { value: 'brave', label: 'Brave' },
  { value: 'chromium', label: 'Chromium' },
  { value: 'opera', label: 'Opera' },
  { value: 'vivaldi', label: 'Vivaldi' },
];

export const THEME_OPTIONS: readonly { value: Theme; label: string }[] = [
  { value: 'light', label: '亮色' },
  { value: 'system', label: '跟随系统' },
  { value: 'dark', label: '暗色' },
];

// The link area's choices until the settings have loaded; then the settings'
// defaults take over.
export const INITIAL_QUALITY = '1080';
export const INITIAL_CONTAINER = 'mp4';
export const INITIAL_AUDIO_FORMAT = 'mp3';

// What the settings ask for until someone chooses subtitles: the backend
// leaves the key out of the settings until then, and assumes the same.
export const DEFAULT_SUBTITLES: SubtitlesOption = {
  enabled: false,
  auto_generated: false,
  embed: true,
  languages: ['zh-Hans', 'zh-Hant', 'zh-CN', 'en'],
};

// The subtitles every reader of the settings takes, so the default is
// decided here and nowhere else. Settings not yet loaded read as the
// defaults too. The record is shared: a caller that changes it copies it.
export function subtitlesOf(settings: Pick<AppSettings, 'subtitles'> | null): SubtitlesOption {
  return settings?.subtitles ?? DEFAULT_SUBTITLES;
}
