import { describe, expect, it } from 'vitest';
import { appendSuggestion, clipboardSuggestion, removeUrlFromText, splitUrls } from './links';

const A = 'https://www.youtube.com/watch?v=abc';
const B = 'https://www.bilibili.com/video/BV1xx411c7mD';
const C = 'http://example.com/v/1';

describe('splitUrls', () => {
  it.each([
    ['empty text', '', []],
    ['plain words only', '你好 world, 视频', []],
    ['addresses of another scheme', 'ftp://example.com/a.mp4 file:///tmp/x mailto:a@b.c', []],
    ['comma, two blanks and a line break, in text order', `${A},${B}  ${C}\n`, [A, B, C]],
    ['runs of separators and blanks around pieces', `\n\n  ${A} ,, \t${B}\r\n`, [A, B]],
    ['a repeated address once per occurrence', `${A}\n${B}\n${A}`, [A, B, A]],
    ['words mixed with addresses', `看这个 ${A} 还有 ${B}`, [A, B]],
    ['a scheme without a host', 'https:// http:', []],
  ])('%s', (_name, text, expected) => {
    expect(splitUrls(text)).toEqual(expected);
  });
});

describe('removeUrlFromText', () => {
  it.each([
    ['the only address empties the text', `${A}`, A, ''],
    ['the only address with blanks around it empties the text', `  ${A}\n`, A, ''],
    ['every occurrence goes, the rest is laid out one per line', `${A}, ${B} ${A}\n${C}`, A, `${B}\n${C}`],
    ['words that are not addresses stay', `看这个 ${A} 谢谢`, A, '看这个\n谢谢'],
    ['an address that is only a prefix of a piece stays', `${A}&t=1 ${B}`, A, `${A}&t=1\n${B}`],
  ])('%s', (_name, text, url, expected) => {
    expect(removeUrlFromText(text, url)).toBe(expected);
  });
});

describe('appendSuggestion', () => {
  it.each([
    ['empty text becomes the address', '', A, A],
    ['white space only is replaced', ' \n\t', A, A],
    ['text goes first, then a line break', B, A, `${B}\n${A}`],
  ])('%s', (_name, text, url, expected) => {
    expect(appendSuggestion(text, url)).toBe(expected);
  });
});

describe('clipboardSuggestion', () => {
  it.each([
    ['a new address, trimmed', `  ${A}\n`, '', [], A],
    ['empty clipboard', '   ', '', [], null],
    ['text that is not an address', '随便一段文字', '', [], null],
    ['an ftp address', 'ftp://example.com/x', '', [], null],
    ['an address already in the text', A, `foo ${A} bar`, [], null],
    ['an address already shown as a card', A, '', [{ url: A }], null],
    ['a different address while others are typed', B, A, [{ url: A }], B],
  ])('%s', (_name, clip, text, entries, expected) => {
    expect(clipboardSuggestion(clip, text, entries)).toBe(expected);
  });
});
