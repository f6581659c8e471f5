import { describe, expect, it } from 'vitest';
import type { PlaylistEntry } from '../lib/types';
import { videoInfo } from '../test/records';
import { cardOf, INITIAL_CARD, startCount, type Card } from './cards';
import { checkAll, checkNone, entryAddress, entryTitle, initialChecks, offersListChoice, toggleCheck } from './playlist';

describe('offersListChoice', () => {
  it.each([
    ['https://www.youtube.com/watch?v=abc&list=PL123', true],
    ['https://youtube.com/watch?list=PL123&v=abc', true],
    ['https://m.youtube.com/watch?v=abc&list=RD', true],
    // Any site that names a list the same way.
    ['http://127.0.0.1:8080/page?list=7', true],
    ['https://www.bilibili.com/video/BV1xx411c7mD', true],
    ['https://www.bilibili.com/video/BV1xx411c7mD/?p=2', true],
    ['https://bilibili.com/video/av170001', true],
    ['https://m.BILIBILI.com/video/BV1xx411c7mD', true],
    ['https://www.youtube.com/watch?v=abc', false],
    ['https://www.youtube.com/watch?v=abc&list=', false],
    ['https://www.youtube.com/watch?v=abc&list=%20', false],
    ['https://www.youtube.com/watch?v=abc&playlist=PL1', false],
    ['https://www.bilibili.com/bangumi/play/ep1', false],
    ['https://www.bilibili.com/video/', false],
    ['https://space.bilibili.com/123/video', false],
    ['https://notbilibili.com/video/BV1', false],
    ['https://bilibili.com.evil.example/video/BV1', false],
    ['ftp://example.com/file?list=1', false],
    ['javascript:alert(1)//?list=1', false],
    ['not an address', false],
  ])('%s → %s', (address, expected) => {
    expect(offersListChoice(address)).toBe(expected);
  });
});

describe('entries', () => {
  it.each<[string, PlaylistEntry, string | null, string]>([
    ['a full entry', { url: 'https://a.example/1', title: '第一集' }, 'https://a.example/1', '第一集'],
    ['plain http', { url: 'http://127.0.0.1:8000/v.mp4', title: 'v' }, 'http://127.0.0.1:8000/v.mp4', 'v'],
    ['no title: its address', { url: 'https://a.example/2' }, 'https://a.example/2', 'https://a.example/2'],
    ['a blank title: its address', { url: 'https://a.example/3', title: '  ' }, 'https://a.example/3', 'https://a.example/3'],
    ['nothing at all', {}, null, '(无标题)'],
    ['null fields', { url: null, title: null }, null, '(无标题)'],
    ['another scheme', { url: 'ftp://a.example/4', title: '四' }, null, '四'],
    ['a script address', { url: 'javascript:alert(1)' }, null, 'javascript:alert(1)'],
    ['a relative address', { url: '/watch?v=5', title: '五' }, null, '五'],
    ['a blank address', { url: '   ', title: '六' }, null, '六'],
  ])('%s', (_name, entry, address, title) => {
    expect(entryAddress(entry)).toBe(address);
    expect(entryTitle(entry)).toBe(title);
  });

  const entries: PlaylistEntry[] = [{ url: 'https://a.example/1' }, { url: 'ftp://x' }, { url: 'https://a.example/3' }, {}];

  it('checks startable entries at first and on 全选, none on 全不选', () => {
    expect(initialChecks(entries)).toEqual([true, false, true, false]);
    expect(checkAll(entries)).toEqual([true, false, true, false]);
    expect(checkNone(entries)).toEqual([false, false, false, false]);
  });

  it.each([
    ['unchecks a checked entry', [true, false, true, false], 0, [false, false, true, false]],
    ['checks an unchecked entry', [false, false, false, false], 2, [false, false, true, false]],
    ['leaves a greyed entry unchecked', [false, false, false, false], 1, [false, false, false, false]],
    ['ignores a place outside the list', [true, false, true, false], 9, [true, false, true, false]],
  ])('toggle %s', (_name, checks, index, expected) => {
    expect(toggleCheck(entries, checks, index)).toEqual(expected);
  });
});

describe('startCount', () => {
  const listCard = (entries: PlaylistEntry[], checks: boolean[] | null = null): Card =>
    cardOf(
      { url: 'https://l.example/list', state: 'ok', info: videoInfo({ is_playlist: true, entries }) },
      { ...INITIAL_CARD, checks },
    );
  const three: PlaylistEntry[] = [{ url: 'https://a.example/1' }, { url: 'https://a.example/2' }, { title: '无地址' }];
  const video = cardOf({ url: 'https://v.example/1', state: 'ok', info: videoInfo() });

  it.each<[string, Card[], number]>([
    ['nothing parsed', [cardOf({ url: 'https://x', state: 'loading' }), cardOf({ url: 'https://y', state: 'error', error: 'e' })], 0],
    ['one video', [video], 1],
    ['a list counts its startable entries', [listCard(three)], 2],
    ['an empty list counts nothing', [listCard([])], 0],
    ['a list with one left checked', [listCard(three, [false, true, false])], 1],
    ['a check forced onto a greyed entry is not counted', [listCard(three, [false, false, true])], 0],
    ['videos and lists together', [video, listCard(three), video], 4],
  ])('%s', (_name, cards, count) => {
    expect(startCount(cards)).toBe(count);
  });

  it('makes a video card a list card only once the list chosen has arrived', () => {
    const entry = { url: 'https://www.youtube.com/watch?v=a&list=L', state: 'ok' as const, info: videoInfo() };
    const list = videoInfo({ title: '列表', is_playlist: true, entries: three });
    expect(cardOf(entry, { ...INITIAL_CARD, view: 'list', probe: { state: 'loading' } }).kind).toBe('video');
    expect(cardOf(entry, { ...INITIAL_CARD, view: 'video', probe: { state: 'ok', info: list } }).kind).toBe('video');
    expect(cardOf(entry, { ...INITIAL_CARD, view: 'list', probe: { state: 'ok', info: list } })).toMatchObject({
      kind: 'list',
      chosen: true,
      checks: [true, true, false],
    });
  });
});
