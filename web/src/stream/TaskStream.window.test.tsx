import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { DownloadTask, HistoryItem } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { historyRecord, taskRecord } from '../test/records';
import { TaskStream } from './TaskStream';

// jsdom lays nothing out, so the page's scrolling is played here: the list
// sits at the top of a window 768 px high, every row is as tall as the
// stream assumes before it measures (86 px and an 8 px gap), and scrolling
// moves the list up by as much and announces it as a browser does.
const PITCH = 94;
let scrolled = 0;

function scrollTo(y: number) {
  scrolled = y;
  fireEvent.scroll(window);
}

beforeEach(() => {
  scrolled = 0;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const isList = this.querySelector(':scope > [data-row]') !== null;
    return DOMRect.fromRect({ x: 0, y: isList ? -scrolled : 0, width: 800, height: 0 });
  });
  vi.spyOn(window, 'scrollBy').mockImplementation(((_x: number, y: number) => {
    scrolled += y;
  }) as typeof window.scrollBy);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function setup(tasks: DownloadTask[], history: HistoryItem[]) {
  const api = fakeApi({ getHistory: async () => history });
  const store = createAppStore(api);
  store.setState({ tasks, history });
  render(
    <ServicesProvider api={api} store={store}>
      <TaskStream />
    </ServicesProvider>,
  );
  return store;
}

const historyOf = (count: number) =>
  Array.from({ length: count }, (_, i) =>
    historyRecord({ id: `h${i}`, title: `历史 ${i}`, finished_at: 10_000 - i, created_at: 1 }),
  );
const row = (title: string) => screen.queryByRole('group', { name: title });

describe('TaskStream window', () => {
  it('draws the rows in sight, and a far row once it is scrolled to', () => {
    setup([], historyOf(200));
    expect(screen.getByText('任务流 · 200')).toBeInTheDocument();
    expect(row('历史 0')).toBeInTheDocument();
    expect(row('历史 150')).toBeNull();
    // Far fewer than the 200 rows are drawn.
    expect(screen.getAllByRole('group').length).toBeLessThan(20);

    act(() => scrollTo(150 * PITCH));
    expect(row('历史 150')).toBeInTheDocument();
    expect(row('历史 0')).toBeNull();
    // The list keeps the height of all its rows, so the scroll bar is that
    // of the whole list.
    const list = row('历史 150')!.parentElement!.parentElement!;
    const drawn = list.querySelectorAll(':scope > [data-row]').length;
    const padding = parseFloat(list.style.paddingTop) + parseFloat(list.style.paddingBottom);
    expect(padding + drawn * PITCH).toBeCloseTo(200 * PITCH, -1);
  });

  it('applies progress to a task out of sight, shown when it is scrolled to', () => {
    const tasks = Array.from({ length: 40 }, (_, i) =>
      taskRecord({ id: `t${i}`, title: `任务 ${i}`, status: 'running', progress: 1, created_at: 1000 - i }),
    );
    const store = setup(tasks, []);
    expect(row('任务 35')).toBeNull();
    for (const percent of [20, 40, 60.5]) {
      act(() => {
        store.getState().applyProgress({
          task_id: 't35',
          percent,
          speed: null,
          eta: null,
          size_total: null,
          size_downloaded: null,
          status: 'running',
          message: null,
        });
      });
    }
    act(() => scrollTo(35 * PITCH));
    expect(within(row('任务 35')!).getByText('60.5%')).toBeInTheDocument();
  });

  it.each([
    ['a download that starts above', 1, (tasks: DownloadTask[]) => [taskRecord({ id: 'new', title: '新任务', created_at: 9 }), ...tasks]],
    ['a download above that ends and leaves', -1, (tasks: DownloadTask[]) => tasks.slice(1)],
  ])('keeps the rows in view where they were after %s', (_, rowsMoved, change) => {
    const tasks = Array.from({ length: 3 }, (_, i) =>
      taskRecord({ id: `t${i}`, title: `任务 ${i}`, status: 'running', created_at: 5 - i }),
    );
    const store = setup(tasks, historyOf(100));
    act(() => scrollTo(40 * PITCH + 30));
    expect(row('历史 37')).toBeInTheDocument();

    act(() => store.setState({ tasks: change(store.getState().tasks) }));
    expect(scrolled).toBe(40 * PITCH + 30 + rowsMoved * PITCH);
    act(() => fireEvent.scroll(window));
    expect(row('历史 37')).toBeInTheDocument();
  });

  it('does not scroll while the top of the list is in view', () => {
    const store = setup([taskRecord({ id: 't0', title: '任务 0', created_at: 5 })], historyOf(50));
    act(() => store.setState({ tasks: [taskRecord({ id: 'new', title: '新任务', created_at: 9 }), ...store.getState().tasks] }));
    expect(scrolled).toBe(0);
    expect(row('新任务')).toBeInTheDocument();
  });

  it('lets rows that scroll into sight appear without the entrance, and a new row enter', () => {
    const store = setup([], historyOf(100));
    const enters = (title: string) => !row(title)!.parentElement!.classList.contains('stream-settled');
    expect(enters('历史 0')).toBe(true);

    act(() => store.setState({ tasks: [taskRecord({ id: 'new', title: '新任务', created_at: 9 })] }));
    expect(enters('新任务')).toBe(true);
    // A row that stayed in sight keeps its look when it is drawn again.
    expect(enters('历史 0')).toBe(true);

    act(() => scrollTo(60 * PITCH));
    expect(enters('历史 60')).toBe(false);
    act(() => scrollTo(0));
    expect(enters('历史 0')).toBe(false);
  });

  it('keeps the row holding the focus while the view is scrolled a little away, and lets it go far away', () => {
    setup([], historyOf(300));
    const button = within(row('历史 2')!).getByRole('button', { name: '删除' });
    act(() => button.focus());
    expect(document.activeElement).toBe(button);

    act(() => scrollTo(40 * PITCH));
    expect(row('历史 40')).toBeInTheDocument();
    expect(document.activeElement).toBe(button);
    act(() => scrollTo(2 * PITCH));
    expect(document.activeElement).toBe(button);

    act(() => scrollTo(200 * PITCH));
    expect(row('历史 2')).toBeNull();
  });
});
