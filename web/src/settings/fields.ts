// How the settings panel's controls turn into values of the settings record,
// and the choices its drop-downs offer. Kept free of React so the rules can be
// checked one case at a time.
import { truncate } from '../lib/format';
import { DEFAULT_SUBTITLES, type AppSettings, type SubtitlesOption, type Theme } from '../lib/types';
import type { Option } from '../ui/Select';

export const QUALITY_OPTIONS: readonly Option[] = [
  { value: 'best', label: '最佳画质' },
  { value: '2160', label: '4K · 2160p' },
  { value: '1440', label: '2K · 1440p' },
  { value: '1080', label: '1080p' },
  { value: '720', label: '720p' },
  { value: '480', label: '480p' },
];

export const CONTAINER_OPTIONS: readonly Option[] = [
  { value: 'mp4', label: 'MP4' },
  { value: 'mkv', label: 'MKV' },
  { value: 'webm', label: 'WebM' },
];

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

// The spinner's range. Typing may go past the top: the backend caps the
// number itself, and the panel sends what the user typed.
export const CONCURRENCY_MIN = 1;
export const CONCURRENCY_MAX = 8;

// A cleared field, a zero or anything that is not a number leaves one
// download slot rather than none.
export function concurrencyFromInput(text: string): number {
  const typed = Number.parseInt(text, 10);
  return Number.isNaN(typed) ? CONCURRENCY_MIN : Math.max(CONCURRENCY_MIN, typed);
}

// For the optional texts (proxy, speed limit): the backend treats an empty
// text differently from no value at all, so a cleared field must become null.
// Anything else is kept exactly as typed.
export function optionalText(text: string): string | null {
  return text === '' ? null : text;
}

// What a text field shows for an optional value.
export function shownText(value: string | null): string {
  return value ?? '';
}

export function cookiesFromChoice(value: string): string | null {
  return value === '' ? null : value;
}

export function cookieChoice(value: string | null): string {
  return value ?? '';
}

// A value written into the settings file by hand may be none of the offered
// choices. It is shown as it is rather than silently as the first choice, so
// that the drop-down tells the truth and a save sends the value unchanged.
export function optionsWith(options: readonly Option[], value: string): readonly Option[] {
  return options.some((option) => option.value === value)
    ? options
    : [...options, { value, label: value }];
}

// An edit replaces one key and keeps the rest, including the keys the panel
// never shows, which go back to the backend untouched.
export function withField<K extends keyof AppSettings>(
  settings: AppSettings,
  key: K,
  value: AppSettings[K],
): AppSettings {
  return { ...settings, [key]: value };
}

// The subtitle languages as yt-dlp names them (en, zh-Hans, pt-BR) or as a
// pattern of its own (en.*). Every entry is handed to yt-dlp, so the rule is
// an allowlist of characters rather than a list of refused ones.
const LANGUAGE = /^[A-Za-z0-9_.*-]{1,32}$/;

export type LanguagesInput = { ok: true; languages: string[] } | { ok: false; error: string };

// The languages field takes one text separated by commas or white space.
// Repeated entries count once; one entry that breaks the rule refuses the
// whole text, so a half-understood list is never saved.
export function languagesFromText(text: string): LanguagesInput {
  const languages: string[] = [];
  for (const entry of text.split(/[\s,，、]+/)) {
    if (entry === '') continue;
    if (!LANGUAGE.test(entry)) {
      return {
        ok: false,
        error: `无效的语言代码「${truncate(entry, 24)}」：每项 1–32 个字符，只用字母、数字和 - _ . *`,
      };
    }
    if (!languages.includes(entry)) languages.push(entry);
  }
  return { ok: true, languages };
}

export function languagesText(languages: readonly string[]): string {
  return languages.join(', ');
}

// A settings file written before subtitles could be chosen has none: it
// reads as the defaults.
export function subtitlesOf(settings: AppSettings): SubtitlesOption {
  return settings.subtitles ?? DEFAULT_SUBTITLES;
}

// The whole record in the backend's key order, one part changed and the
// language list a copy of its own, so no edit reaches the shared defaults.
export function withSubtitles(current: SubtitlesOption, change: Partial<SubtitlesOption>): SubtitlesOption {
  const next = { ...current, ...change };
  return {
    enabled: next.enabled,
    auto_generated: next.auto_generated,
    embed: next.embed,
    languages: [...next.languages],
  };
}

// Absent means on, as for settings written before the switch existed.
export function playlistFolderOn(settings: AppSettings): boolean {
  return settings.playlist_folder !== false;
}
