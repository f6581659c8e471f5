// How the settings panel's controls turn into values of the settings record.
// Kept free of React so the rules can be checked one case at a time; the
// choices its drop-downs offer are in lib/choices.ts.
import { truncate } from '../lib/format';
import type { AppSettings, SubtitlesOption } from '../lib/types';
import type { Option } from '../ui/Select';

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
