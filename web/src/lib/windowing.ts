// Which rows of a long list to draw: only those in sight and a few beyond
// each edge, so a list of hundreds costs as much as the rows a person sees.
// Plain arithmetic on offsets and heights, without a DOM, so every case can be
// checked as a table.

// The rows to draw: `first` up to, not including, `last`.
export interface Span {
  first: number;
  last: number;
}

// Rows of one height in a box scrolled by `offset`, `viewport` high. The
// offset is held inside the scroll range, as a browser holds it, so an offset
// from before the list got shorter can never leave the box blank.
export function fixedSpan(count: number, rowPx: number, offset: number, viewport: number, overscan: number): Span {
  if (count <= 0 || rowPx <= 0) return { first: 0, last: 0 };
  const held = Math.max(0, Math.min(offset, count * rowPx - viewport));
  const last = Math.min(count, Math.ceil((held + viewport) / rowPx) + overscan);
  const first = Math.min(last, Math.max(0, Math.floor(held / rowPx) - overscan));
  return { first, last };
}

// Rows of their own heights stacked with a gap between neighbours: where each
// begins, measured from the top of the first, and the height of them all.
export interface Stack {
  starts: readonly number[];
  sizes: readonly number[];
  total: number;
}

export function stackRows(sizes: readonly number[], gap: number): Stack {
  const starts: number[] = [];
  let at = 0;
  for (const size of sizes) {
    starts.push(at);
    at += size + gap;
  }
  return { starts, sizes, total: sizes.length === 0 ? 0 : at - gap };
}

// The first row whose bottom lies below `y`: the first one still seen, in
// part, by a band whose top is at `y` (the count when there is none).
function firstEndingBelow(stack: Stack, y: number): number {
  let low = 0;
  let high = stack.starts.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (stack.starts[middle]! + stack.sizes[middle]! > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The first row that begins at or below `y` (the count when there is none).
function firstStartingAt(stack: Stack, y: number): number {
  let low = 0;
  let high = stack.starts.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (stack.starts[middle]! >= y) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The rows that meet the band from `top` to `bottom` (both measured from the
// stack's top, and either may lie outside it), with `overscan` more rows on
// each side. A band that misses the stack still gets the `overscan` rows at
// the edge nearest to it: they are what a keyboard reaches next, and focusing
// one scrolls it into sight, which brings the rows after it.
export function spanIn(stack: Stack, top: number, bottom: number, overscan: number): Span {
  const count = stack.starts.length;
  if (count === 0) return { first: 0, last: 0 };
  const seenFirst = firstEndingBelow(stack, top);
  const seenLast = Math.max(seenFirst, firstStartingAt(stack, bottom));
  return {
    first: Math.max(0, Math.min(seenFirst, count - 1) - overscan),
    last: Math.min(count, Math.max(seenLast, seenFirst + 1) + overscan),
  };
}

// The row a person is looking at, by which the view is held steady: the
// first row still in sight when the band's top lies inside the stack, with
// where it began then. None while the stack's top is itself in sight, since
// then nothing above the band can move what is seen.
export interface Anchor {
  key: string;
  start: number;
}

export function anchorAt(stack: Stack, keys: readonly string[], top: number): Anchor | null {
  if (top <= 0) return null;
  const index = firstEndingBelow(stack, top);
  if (index >= keys.length) return null;
  return { key: keys[index]!, start: stack.starts[index]! };
}

// How far the anchor's row has moved in the new stack: the scroll that keeps
// it where the person saw it. Nothing when that row is gone.
export function anchorShift(anchor: Anchor | null, stack: Stack, keys: readonly string[]): number {
  if (!anchor) return 0;
  const index = keys.indexOf(anchor.key);
  if (index < 0) return 0;
  return stack.starts[index]! - anchor.start;
}

// The span widened to take in the row at `index` (the row holding the
// keyboard's focus, which must not be taken from under it), when it lies no
// more than `reach` rows away; a farther row is let go rather than drawing
// everything in between.
export function spanWith(span: Span, index: number, reach: number): Span {
  if (index < 0) return span;
  if (index < span.first && span.first - index <= reach) return { first: index, last: span.last };
  if (index >= span.last && index - span.last < reach) return { first: span.first, last: index + 1 };
  return span;
}
