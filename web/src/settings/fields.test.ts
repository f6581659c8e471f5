import { describe, expect, it } from 'vitest';
import { settingsRecord } from '../test/records';
import { BROWSER_OPTIONS, DEFAULT_SUBTITLES, QUALITY_OPTIONS, subtitlesOf } from '../lib/choices';
import {
  concurrencyFromInput,
  cookieChoice,
  cookiesFromChoice,
  languagesFromText,
  languagesText,
  optionalText,
  withSubtitles,
  optionsWith,
  withField,
} from './fields';

describe('concurrencyFromInput', () => {
  it.each([
    ['', 1],
    ['0', 1],
    ['-3', 1],
    ['1', 1],
    ['4', 4],
    ['8', 8],
    // Only the spinner stops at 8; a typed number goes through as typed.
    ['12', 12],
    ['abc', 1],
  ])('%j stores %i', (text, stored) => {
    expect(concurrencyFromInput(text)).toBe(stored);
  });
});

describe('optionalText', () => {
  it.each([
    ['', null],
    ['2M', '2M'],
    ['socks5://127.0.0.1:1080', 'socks5://127.0.0.1:1080'],
    // Settings are sent as typed; the panel does not tidy them.
    [' 500K ', ' 500K '],
  ])('%j stores %j', (text, stored) => {
    expect(optionalText(text)).toBe(stored);
  });
});

describe('cookie choice', () => {
  it.each([
    ['', null],
    ['chrome', 'chrome'],
  ])('choice %j stores %j and shows as the same choice again', (choice, stored) => {
    expect(cookiesFromChoice(choice)).toBe(stored);
    expect(cookieChoice(stored)).toBe(choice);
  });

  it('shows a fresh setting (no browser) as the first choice, "不使用"', () => {
    const fresh = cookieChoice(settingsRecord().cookies_from_browser);
    expect(BROWSER_OPTIONS[0]).toEqual({ value: fresh, label: '不使用' });
    expect(cookiesFromChoice(fresh)).toBeNull();
  });

  it.each(BROWSER_OPTIONS.filter((o) => o.value !== '').map((o) => [o.label, o.value]))(
    'choosing %s stores %j, which shows as that one choice again',
    (_label, value) => {
      const stored = cookiesFromChoice(value);
      expect(stored).toBe(value);
      const shown = optionsWith(BROWSER_OPTIONS, cookieChoice(stored));
      expect(shown).toBe(BROWSER_OPTIONS);
      expect(shown.filter((o) => o.value === cookieChoice(stored))).toHaveLength(1);
    },
  );

  it('keeps a browser written into the file by hand as its own last choice and stores it unchanged', () => {
    const handWritten = 'firefox:default-release';
    const shown = optionsWith(BROWSER_OPTIONS, cookieChoice(handWritten));
    expect(shown.at(-1)).toEqual({ value: handWritten, label: handWritten });
    expect(shown.slice(0, -1)).toEqual(BROWSER_OPTIONS);
    expect(cookiesFromChoice(shown.at(-1)!.value)).toBe(handWritten);
  });
});

describe('optionsWith', () => {
  it.each([
    ['1080', QUALITY_OPTIONS.length, '1080p'],
    // Written into the file by hand: shown under its own value, last.
    ['360', QUALITY_OPTIONS.length + 1, '360'],
  ])('for %j offers %i choices, the matching one labelled %j', (value, count, label) => {
    const options = optionsWith(QUALITY_OPTIONS, value);
    expect(options).toHaveLength(count);
    expect(options.find((o) => o.value === value)?.label).toBe(label);
  });
});

describe('withField', () => {
  it('replaces one key and leaves the others, hidden ones included, as they were', () => {
    const before = settingsRecord({ language: 'en', ytdlp_path: '/opt/yt-dlp' });
    const after = withField(before, 'proxy', 'http://127.0.0.1:7890');
    expect(after).toEqual({ ...before, proxy: 'http://127.0.0.1:7890' });
    expect(before.proxy).toBeNull();
  });
});

describe('languagesFromText', () => {
  it.each<[string, string[]]>([
    ['zh-Hans, en', ['zh-Hans', 'en']],
    ['  ja   en-US\tpt_BR\n', ['ja', 'en-US', 'pt_BR']],
    ['en,,ja，ko、fr', ['en', 'ja', 'ko', 'fr']],
    // Repeats count once, in the place they first appear.
    ['en, ja, en, ja', ['en', 'ja']],
    // yt-dlp's own patterns pass.
    ['en.*, all', ['en.*', 'all']],
    ['*', ['*']],
    ['a'.repeat(32), ['a'.repeat(32)]],
    // Nothing chosen leaves the choice to yt-dlp.
    ['  ,  ', []],
  ])('%j keeps %j', (text, languages) => {
    expect(languagesFromText(text)).toEqual({ ok: true, languages });
  });

  it.each([
    ['a piece too long', `en, ${'a'.repeat(33)}`],
    ['a plus', 'en+ja'],
    ['a slash', 'en/ja'],
    ['a quote', 'en"'],
    ['a colon', 'en:ja'],
    ['a letter outside ASCII', 'en, 中文'],
    ['a semicolon', 'en;ja'],
  ])('refuses the whole text for %s, naming the entry', (_name, text) => {
    const result = languagesFromText(text);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error).toMatch(/^无效的语言代码「.+」/);
  });

  it('shows a list joined with commas, which reads back as the same list', () => {
    const languages = ['zh-Hans', 'zh-Hant', 'en'];
    expect(languagesText(languages)).toBe('zh-Hans, zh-Hant, en');
    expect(languagesFromText(languagesText(languages))).toEqual({ ok: true, languages });
  });
});

describe('subtitles in the settings', () => {
  it('reads an absent choice as the defaults', () => {
    expect(subtitlesOf(settingsRecord())).toEqual(DEFAULT_SUBTITLES);
  });

  it('writes the whole record in key order, with a list of its own', () => {
    const next = withSubtitles(DEFAULT_SUBTITLES, { enabled: true });
    expect(next).toEqual({ ...DEFAULT_SUBTITLES, enabled: true });
    expect(Object.keys(next)).toEqual(['enabled', 'auto_generated', 'embed', 'languages']);
    next.languages.push('ja');
    expect(DEFAULT_SUBTITLES.languages).not.toContain('ja');
  });
});
