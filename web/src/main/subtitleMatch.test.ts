import { describe, expect, it } from 'vitest';
import { languageMatches, markLanguages } from './subtitleMatch';

describe('languageMatches', () => {
  it.each<[string, string, boolean]>([
    ['en', 'en', true],
    ['en-US', 'en', true],
    ['EN-us', 'en', true],
    ['zh-Hans', 'zh-hans', true],
    ['zh-Hans-CN', 'zh-Hans', true],
    ['zh-Hant', 'zh-Hans', false],
    // A prefix counts only up to a hyphen.
    ['eng', 'en', false],
    ['en_US', 'en', false],
    // The chosen language is the shorter one, never the other way round.
    ['en', 'en-US', false],
    ['zh', 'zh-CN', false],
    ['en', '', false],
    ['live_chat', 'live', false],
  ])('%j offered, %j chosen: %j', (available, chosen, matches) => {
    expect(languageMatches(available, chosen)).toBe(matches);
  });
});

describe('markLanguages', () => {
  it('keeps the probe order and marks what any chosen language covers', () => {
    expect(markLanguages(['ja', 'en-GB', 'zh-Hans', 'fr'], ['zh-Hans', 'zh-Hant', 'zh-CN', 'en'])).toEqual([
      { language: 'ja', chosen: false },
      { language: 'en-GB', chosen: true },
      { language: 'zh-Hans', chosen: true },
      { language: 'fr', chosen: false },
    ]);
  });
});
