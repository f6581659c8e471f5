import { describe, expect, it } from 'vitest';
import { errorText, formatCount, formatDateTime, formatDuration, formatSize, isHttpUrl, truncate } from './format';

describe('isHttpUrl', () => {
  it.each([
    ['https://www.bilibili.com/video/BV1xx411c7mD', true],
    ['http://example.com', true],
    ['HTTPS://EXAMPLE.COM/a', true],
    ['ftp://example.com/file', false],
    ['javascript:alert(1)', false],
    ['www.youtube.com/watch?v=abc', false],
    ['', false],
    ['https://', false],
  ])('%j → %s', (text, expected) => {
    expect(isHttpUrl(text)).toBe(expected);
  });
});

describe('truncate', () => {
  const forty = 'a'.repeat(40);
  it.each([
    { text: forty, n: undefined, expected: forty },
    { text: forty + 'b', n: undefined, expected: 'a'.repeat(39) + '…' },
    { text: '你好世界', n: 4, expected: '你好世界' },
    { text: '你好世界!', n: 4, expected: '你好世…' },
    // A character outside the basic plane counts once and is never split.
    { text: '😀😀😀', n: 2, expected: '😀…' },
  ])('$text (limit $n) → $expected', ({ text, n, expected }) => {
    expect(truncate(text, n)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [3725, '1:02:05'],
    [65, '1:05'],
    [59.9, '0:59'],
    [3600, '1:00:00'],
    [36000 + 5, '10:00:05'],
    [0, '—'],
    [-3, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('%s → %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('formatCount', () => {
  it.each([
    [12_345, '1.2 万'],
    [123_456_789, '1.2 亿'],
    [100_000_000, '1.0 亿'],
    [10_000, '1.0 万'],
    [9_999, '9,999'],
    [0, '0'],
    [null, '—'],
    [undefined, '—'],
  ])('%s → %s', (n, expected) => {
    expect(formatCount(n)).toBe(expected);
  });
});

describe('formatDateTime', () => {
  // Built from local time so the expectation holds in any time zone.
  const local = (y: number, mo: number, d: number, h: number, mi: number) =>
    new Date(y, mo - 1, d, h, mi, 42).getTime() / 1000;

  it.each([
    [local(2024, 3, 7, 9, 5), '2024-03-07 09:05'],
    [local(2025, 12, 31, 23, 59), '2025-12-31 23:59'],
    [0, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('%s → %s', (seconds, expected) => {
    expect(formatDateTime(seconds)).toBe(expected);
  });
});

describe('errorText', () => {
  it.each([
    ['a string as it is', '视频不存在或已被删除\n建议：检查链接', '视频不存在或已被删除\n建议：检查链接'],
    ['an Error by its message', new Error('网络中断'), '网络中断'],
    ['an object with a message', { message: '超时' }, '超时'],
    ['an object with a non-text message by its text form', { message: 42 }, '[object Object]'],
    ['a number by its text form', 404, '404'],
    ['nothing by its text form', undefined, 'undefined'],
  ])('%s', (_name, reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe('formatSize', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1.00KiB'],
    [1536, '1.50KiB'],
    [5 * 1024 * 1024, '5.00MiB'],
    [1.25 * 1024 ** 3, '1.25GiB'],
    [2 * 1024 ** 5, '2048.00TiB'],
    [null, '—'],
    [undefined, '—'],
    [-1, '—'],
    [Number.NaN, '—'],
  ])('%j bytes read %j', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
