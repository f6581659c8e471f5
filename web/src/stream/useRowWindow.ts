import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { anchorAt, anchorShift, spanIn, spanWith, stackRows, type Anchor, type Span, type Stack } from '../lib/windowing';

// A row's height until it has been drawn and measured: a thumbnail's 64 px
// with the row's padding and border. Most rows are exactly this; a taller one
// (a failed row with an install button) corrects itself once it is seen.
const ROW_GUESS_PX = 86;
// The list's `gap-2` between rows.
export const ROW_GAP_PX = 8;
// Rows drawn beyond each edge of the view: enough that a quick scroll shows
// no empty band before the next frame, and that the next row a keyboard
// reaches always exists.
const OVERSCAN = 4;
// How many rows beyond the view are still drawn to keep the one that holds
// the keyboard's focus: a person who scrolls away with the wheel and back,
// or just a little, finds the focus where they left it.
const FOCUS_REACH = 60;

// The nearest ancestor that scrolls, or none when the page itself does.
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (/(auto|scroll|overlay)/.test(getComputedStyle(at).overflowY)) return at;
  }
  return null;
}

interface Band {
  top: number;
  bottom: number;
}

const sameSpan = (a: Span, b: Span) => a.first === b.first && a.last === b.last;

export interface RowWindow {
  // The list's element is given here: it comes and goes with the list.
  listRef: (element: HTMLDivElement | null) => void;
  span: Span;
  // The space the rows above and below the drawn ones would take.
  before: number;
  after: number;
  // Whether the row with this key runs the entrance: only a row that was
  // not yet in the list when it was first drawn, so rows that merely scroll
  // into sight appear as they always were there.
  enters: (key: string) => boolean;
}

// Draws only the rows of a list that are in sight of its scrolling ancestor.
// Each drawn row (a direct child of the list carrying `data-row` with its
// key) is measured as it is drawn, so rows may differ in height. While the
// person looks at rows inside the list, a change above them (a download that
// starts, ends or grows a line) scrolls by as much as it moved them, so what
// they look at stays where it was.
export function useRowWindow(keys: readonly string[]): RowWindow {
  const [list, listRef] = useState<HTMLDivElement | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const heights = useRef(new Map<string, number>()).current;
  const guess = useRef(ROW_GUESS_PX);
  // The view's top and bottom measured from the list's top. Until the list
  // has been placed, the window's height from its top.
  const band = useRef<Band>({ top: 0, bottom: typeof window === 'undefined' ? 0 : window.innerHeight });
  const anchor = useRef<Anchor | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const seen = useRef(new Set<string>()).current;
  const entering = useRef(new Map<string, boolean>()).current;

  const stack = stackRows(
    keys.map((key) => heights.get(key) ?? guess.current),
    ROW_GAP_PX,
  );
  const focused = useRef<string | null>(null);
  // The rows to draw for the band as it is now, and the focused row.
  const spanFor = (on: Stack, onKeys: readonly string[]) =>
    spanWith(
      spanIn(on, band.current.top, band.current.bottom, OVERSCAN),
      focused.current === null || !list?.contains(document.activeElement) ? -1 : onKeys.indexOf(focused.current),
      FOCUS_REACH,
    );
  const span = spanFor(stack, keys);
  const drawn = useRef<{ keys: readonly string[]; stack: Stack; span: Span }>({ keys, stack, span });

  for (let index = span.first; index < span.last; index += 1) {
    const key = keys[index]!;
    if (!entering.has(key)) entering.set(key, !seen.has(key));
  }

  const measureBand = () => {
    if (!list) return;
    const listTop = list.getBoundingClientRect().top;
    const view = scroller.current?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
    band.current = { top: view.top - listTop, bottom: view.bottom - listTop };
  };
  // Rows measured, the view scrolled or resized: the drawn span follows.
  const follow = useRef(() => undefined as void);
  follow.current = () => {
    measureBand();
    const { keys: drawnKeys, stack: drawnStack, span: drawnSpan } = drawn.current;
    anchor.current = anchorAt(drawnStack, drawnKeys, band.current.top);
    if (!sameSpan(spanFor(drawnStack, drawnKeys), drawnSpan)) redraw();
  };

  const rowSizes = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>()).current;

  useEffect(() => {
    if (!list) return;
    scroller.current = scrollParent(list);
    const target: HTMLElement | Window = scroller.current ?? window;
    const onChange = () => follow.current();
    target.addEventListener('scroll', onChange, { passive: true });
    const onFocusIn = (event: FocusEvent) => {
      const holder = event.target instanceof Element ? event.target.closest('[data-row]') : null;
      focused.current = holder instanceof HTMLElement ? (holder.dataset.row ?? null) : null;
    };
    const onFocusOut = (event: FocusEvent) => {
      if (!(event.relatedTarget instanceof Node && list.contains(event.relatedTarget))) focused.current = null;
    };
    list.addEventListener('focusin', onFocusIn);
    list.addEventListener('focusout', onFocusOut);
    window.addEventListener('resize', onChange);
    let view: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      // The list moves within the view when anything above it changes
      // size, which no scroll announces; the view's content tells.
      view = new ResizeObserver(onChange);
      const content = scroller.current ?? document.documentElement;
      view.observe(content);
      for (const child of Array.from(content.children)) view.observe(child);
      rowSizes.current = new ResizeObserver((entries) => {
        let changed = false;
        for (const entry of entries) {
          const key = (entry.target as HTMLElement).dataset.row;
          const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
          if (!key || !(height > 0) || heights.get(key) === height) continue;
          heights.set(key, height);
          guess.current = Math.min(guess.current === ROW_GUESS_PX ? height : guess.current, height);
          changed = true;
        }
        if (changed) redraw();
      });
    }
    follow.current();
    return () => {
      target.removeEventListener('scroll', onChange);
      list.removeEventListener('focusin', onFocusIn);
      list.removeEventListener('focusout', onFocusOut);
      window.removeEventListener('resize', onChange);
      view?.disconnect();
      rowSizes.current?.disconnect();
      rowSizes.current = null;
      observed.clear();
    };
  }, [list, heights, observed]);

  useLayoutEffect(() => {
    // Measure the rows just drawn, and stop measuring those gone.
    const sizes = rowSizes.current;
    if (list && sizes) {
      const now = new Set<Element>();
      for (const child of Array.from(list.children)) {
        if (!(child instanceof HTMLElement) || !child.dataset.row) continue;
        now.add(child);
        if (!observed.has(child)) {
          observed.add(child);
          sizes.observe(child);
        }
      }
      for (const element of observed) {
        if (!now.has(element)) {
          observed.delete(element);
          sizes.unobserve(element);
        }
      }
    }

    // Hold still what the person looks at.
    const shift = anchorShift(anchor.current, stack, keys);
    if (shift !== 0) {
      if (scroller.current) scroller.current.scrollTop += shift;
      else window.scrollBy(0, shift);
      measureBand();
    }
    anchor.current = anchorAt(stack, keys, band.current.top);

    // Every row of the list has now been in it: one that scrolls into sight
    // later does not enter.
    for (const key of keys) seen.add(key);
    for (const key of entering.keys()) if (!isDrawn(key, keys, span)) entering.delete(key);
    if (heights.size > keys.length * 2) {
      const present = new Set(keys);
      for (const key of heights.keys()) if (!present.has(key)) heights.delete(key);
    }
    drawn.current = { keys, stack, span };
    if (!sameSpan(spanFor(stack, keys), span)) redraw();
  });

  const last = span.last - 1;
  return {
    listRef,
    span,
    before: span.last > span.first ? stack.starts[span.first]! : 0,
    after: span.last > span.first ? stack.total - (stack.starts[last]! + stack.sizes[last]!) : 0,
    enters: (key) => entering.get(key) === true,
  };
}

function isDrawn(key: string, keys: readonly string[], span: Span): boolean {
  for (let index = span.first; index < span.last; index += 1) if (keys[index] === key) return true;
  return false;
}
