import { describe, expect, it } from 'vitest';
import { parsedListHeader, startLabel, type ParseEntry } from './parseEntry';
import { videoInfo } from '../test/records';

const info = videoInfo();
const loading = (url: string): ParseEntry => ({ url, state: 'loading' });
const ok = (url: string): ParseEntry => ({ url, state: 'ok', info });
const failed = (url: string): ParseEntry => ({ url, state: 'error', error: '失败' });

describe('startLabel', () => {
  it.each([
    [0, '下载 '],
    [1, '下载 '],
    [2, '下载 2 个'],
    [3, '下载 3 个'],
  ])('%i parsed entries read "%s"', (count, label) => {
    expect(startLabel(count)).toBe(label);
  });

  it('says 0 once cards are parsed but no list entry is checked', () => {
    expect(startLabel(0, true)).toBe('下载 0 个');
  });
});

describe('parsedListHeader', () => {
  it.each([
    ['all loading', [loading('a'), loading('b')], '解析中… 0/2'],
    ['one settled by error, one loading', [failed('a'), loading('b')], '解析中… 1/2'],
    ['all settled counts only the parsed', [ok('a'), failed('b'), ok('c')], '已解析 · 2 个'],
    ['all failed', [failed('a')], '已解析 · 0 个'],
  ])('%s', (_name, entries, header) => {
    expect(parsedListHeader(entries)).toBe(header);
  });
});
