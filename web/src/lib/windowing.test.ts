import { describe, expect, it } from 'vitest';
import { anchorAt, anchorShift, fixedSpan, spanIn, spanWith, stackRows } from './windowing';

describe('fixedSpan', () => {
  // 100 rows of 30 px in a box 300 px high, 2 rows drawn beyond each edge.
  it.each([
    ['at the top', 0, { first: 0, last: 12 }],
    ['part of a row scrolled off', 45, { first: 0, last: 14 }],
    ['in the middle', 1500, { first: 48, last: 62 }],
    ['at the bottom', 2700, { first: 88, last: 100 }],
    ['past the bottom, as an offset from a longer list', 9000, { first: 88, last: 100 }],
    ['above the top', -50, { first: 0, last: 12 }],
  ])('%s', (_, offset, span) => {
    expect(fixedSpan(100, 30, offset, 300, 2)).toEqual(span);
  });

  it.each([
    ['no rows', 0, 30, 0, 300, { first: 0, last: 0 }],
    ['fewer rows than the box holds', 3, 30, 0, 300, { first: 0, last: 3 }],
    ['rows without height', 10, 0, 0, 300, { first: 0, last: 0 }],
  ])('%s', (_, count, rowPx, offset, viewport, span) => {
    expect(fixedSpan(count, rowPx, offset, viewport, 2)).toEqual(span);
  });
});

describe('stackRows', () => {
  it.each([
    ['no rows', [], { starts: [], total: 0 }],
    ['one row has no gap', [86], { starts: [0], total: 86 }],
    ['rows of their own heights, a gap between neighbours', [86, 90, 86], { starts: [0, 94, 192], total: 278 }],
  ])('%s', (_, sizes, { starts, total }) => {
    const stack = stackRows(sizes, 8);
    expect(stack.starts).toEqual(starts);
    expect(stack.total).toBe(total);
  });
});

describe('spanIn', () => {
  // Ten rows of 100 px with 10 px between them: row i spans
  // [110 i, 110 i + 100).
  const stack = stackRows(Array.from({ length: 10 }, () => 100), 10);

  it.each([
    ['the band over the first rows', 0, 250, 0, { first: 0, last: 3 }],
    ['a band ending in a gap does not draw the row after it', 0, 105, 0, { first: 0, last: 1 }],
    ['a band starting in a gap skips the row above it', 105, 300, 0, { first: 1, last: 3 }],
    ['a band ending exactly where a row begins', 110, 220, 0, { first: 1, last: 2 }],
    ['overscan on both sides', 330, 550, 2, { first: 1, last: 7 }],
    ['overscan held inside the list', 0, 250, 4, { first: 0, last: 7 }],
    ['a band above the list draws its first rows', -800, -200, 2, { first: 0, last: 3 }],
    ['a band below the list draws its last rows', 2000, 2600, 2, { first: 7, last: 10 }],
    ['a band taller than the list draws it all', -100, 5000, 0, { first: 0, last: 10 }],
  ])('%s', (_, top, bottom, overscan, span) => {
    expect(spanIn(stack, top, bottom, overscan)).toEqual(span);
  });

  it('draws nothing of an empty list', () => {
    expect(spanIn(stackRows([], 10), 0, 500, 3)).toEqual({ first: 0, last: 0 });
  });

  it('follows rows of different heights', () => {
    // Rows at 0, 50, 360, 410 (a tall third row).
    const mixed = stackRows([40, 300, 40, 40], 10);
    expect(spanIn(mixed, 100, 200, 0)).toEqual({ first: 1, last: 2 });
    expect(spanIn(mixed, 355, 365, 0)).toEqual({ first: 2, last: 3 });
  });
});

describe('the anchor', () => {
  const keys = ['a', 'b', 'c', 'd', 'e'];
  const stack = stackRows([100, 100, 100, 100, 100], 10);

  it.each([
    ['no anchor while the list top is in sight', 0, null],
    ['no anchor while the list lies below the view', -300, null],
    ['the row the top of the view cuts', 150, { key: 'b', start: 110 }],
    ['the next row when the view begins in a gap', 215, { key: 'c', start: 220 }],
    ['no anchor below the list', 900, null],
  ])('%s', (_, top, anchor) => {
    expect(anchorAt(stack, keys, top)).toEqual(anchor);
  });

  it.each([
    ['a row added above moves it by a row and a gap', ['n', ...keys], [100, 100, 100, 100, 100, 100], 110],
    ['a row above that grows moves it by as much', keys, [100, 140, 100, 100, 100], 40],
    ['the anchor row itself growing moves nothing', keys, [100, 100, 180, 100, 100], 0],
    ['a row below that grows moves nothing', keys, [100, 100, 100, 180, 100], 0],
    ['a row below that goes moves nothing', ['a', 'b', 'c', 'e'], [100, 100, 100, 100], 0],
    ['a row above that goes moves it up', ['b', 'c', 'd', 'e'], [100, 100, 100, 100], -110],
    ['the anchor row gone moves nothing', ['a', 'b', 'd', 'e'], [100, 100, 100, 100], 0],
  ])('%s', (_, nextKeys, sizes, shift) => {
    const anchor = anchorAt(stack, keys, 250);
    expect(anchor).toEqual({ key: 'c', start: 220 });
    expect(anchorShift(anchor, stackRows(sizes, 10), nextKeys)).toBe(shift);
  });

  it('moves nothing without an anchor', () => {
    expect(anchorShift(null, stack, keys)).toBe(0);
  });
});

describe('spanWith', () => {
  // Rows 10 to 19 drawn; at most 5 more rows drawn to keep one.
  it.each([
    ['no row to keep', -1, { first: 10, last: 20 }],
    ['a row already drawn', 15, { first: 10, last: 20 }],
    ['a row above, within reach', 7, { first: 7, last: 20 }],
    ['a row above, just within reach', 5, { first: 5, last: 20 }],
    ['a row above, out of reach', 4, { first: 10, last: 20 }],
    ['a row below, within reach', 21, { first: 10, last: 22 }],
    ['a row below, just within reach', 24, { first: 10, last: 25 }],
    ['a row below, out of reach', 25, { first: 10, last: 20 }],
  ])('%s', (_, index, span) => {
    expect(spanWith({ first: 10, last: 20 }, index, 5)).toEqual(span);
  });
});
