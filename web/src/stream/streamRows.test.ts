import { describe, expect, it } from 'vitest';
import { formatDateTime } from '../lib/format';
import type { TaskStatus } from '../lib/types';
import { historyRecord, taskRecord } from '../test/records';
import { buildStream, infoLine, rowActions, rowFromHistory, rowFromTask, type StreamRow } from './streamRows';

const keys = (rows: StreamRow[]) => rows.map((row) => `${row.kind}:${row.id}`);

describe('buildStream', () => {
  it('shows a finished task that is also in history once, as the task row with its live fields', () => {
    const task = taskRecord({ id: 'same', status: 'completed', progress: 100, size_total: '5.00MiB', finished_at: 1_700_000_100 });
    const rows = buildStream([task], [historyRecord({ id: 'same' }), historyRecord({ id: 'other' })]);
    expect(keys(rows)).toEqual(['task:same', 'history:other']);
    expect(rows[0]).toMatchObject({ size_total: '5.00MiB', speed: '1.00MiB/s' });
  });

  it('a task that just completed takes its file from the history item written with it', () => {
    // Progress events carry no path, so the task still has none.
    const task = taskRecord({ id: 'same', status: 'completed', output_path: null });
    const [before] = buildStream([task], []);
    expect(before).toMatchObject({ kind: 'task', output_path: null });
    expect(rowActions(before!)).toEqual([]);

    const [after] = buildStream([task], [historyRecord({ id: 'same', output_path: '/dl/clip.mp4' })]);
    expect(after).toMatchObject({ kind: 'task', output_path: '/dl/clip.mp4' });
    expect(rowActions(after!)).toEqual(['play', 'reveal']);
    // A path the task knows itself wins.
    const own = taskRecord({ id: 'same', status: 'completed', output_path: '/dl/own.mp4' });
    expect(buildStream([own], [historyRecord({ id: 'same', output_path: '/dl/clip.mp4' })])[0]?.output_path).toBe(
      '/dl/own.mp4',
    );
  });

  it('puts active rows first, then the most recent by finish or creation time', () => {
    const rows = buildStream(
      [
        taskRecord({ id: 'done-task', status: 'completed', created_at: 100, finished_at: 500 }),
        taskRecord({ id: 'old-running', status: 'running', created_at: 1 }),
        taskRecord({ id: 'pending', status: 'pending', created_at: 50 }),
        taskRecord({ id: 'post', status: 'postprocessing', created_at: 10 }),
      ],
      [
        // Finished a second ago: still below every active task.
        historyRecord({ id: 'fresh', finished_at: 10_000 }),
        historyRecord({ id: 'unfinished', status: 'cancelled', created_at: 800, finished_at: null }),
        historyRecord({ id: 'older', finished_at: 300 }),
      ],
    );
    expect(keys(rows)).toEqual([
      'task:pending',
      'task:post',
      'task:old-running',
      'history:fresh',
      'history:unfinished',
      'task:done-task',
      'history:older',
    ]);
  });

  it('keeps the order of get_history, and tasks before history, when times are equal', () => {
    const rows = buildStream(
      [taskRecord({ id: 't', status: 'failed', finished_at: 200 })],
      [
        historyRecord({ id: 'b', finished_at: 200 }),
        historyRecord({ id: 'a', finished_at: 200 }),
        historyRecord({ id: 'c', finished_at: 200 }),
      ],
    );
    expect(keys(rows)).toEqual(['task:t', 'history:b', 'history:a', 'history:c']);
  });

  it('hands back the same row objects for records that did not change', () => {
    const tasks = Array.from({ length: 16 }, (_, i) => taskRecord({ id: `t${i}`, created_at: i }));
    const history = Array.from({ length: 500 }, (_, i) => historyRecord({ id: `h${i}`, finished_at: 1000 - i }));
    const before = buildStream(tasks, history);

    const moved = { ...tasks[7]!, progress: 55 };
    const after = buildStream(tasks.map((task, i) => (i === 7 ? moved : task)), history);

    const changed = after.filter((row, i) => row !== before[i]);
    expect(changed).toHaveLength(1);
    expect(changed[0]).toMatchObject({ id: 't7', progress: 55 });
  });
});

describe('rows from either source', () => {
  it('gives a history item the progress of its outcome and no live fields', () => {
    expect(rowFromHistory(historyRecord({ status: 'completed' }))).toMatchObject({
      kind: 'history',
      progress: 100,
      speed: null,
      eta: null,
      size_total: null,
      error: null,
    });
    expect(rowFromHistory(historyRecord({ status: 'failed' })).progress).toBe(0);
  });

  it('copies a task as it is', () => {
    const task = taskRecord({ error: '出错了', output_path: '/a.mp4' });
    expect(rowFromTask(task)).toMatchObject({ kind: 'task', id: task.id, progress: 10, error: '出错了', output_path: '/a.mp4' });
  });
});

describe('the mode label', () => {
  it.each<[string, unknown, string | null]>([
    ['a video', '视频 · 1080 · mp4', '视频 · 1080 · mp4'],
    ['an audio', '音频 · mp3', '音频 · mp3'],
    ['formats chosen by hand', '自定义 · 137+140', '自定义 · 137+140'],
    ['an empty label', '', null],
    ['a label of another type', 7, null],
    ['no label', undefined, null],
  ])('of %s is shown as the history writes it', (_name, mode, shown) => {
    const item = historyRecord({ mode: mode as string });
    expect(rowFromHistory(item).mode).toBe(shown);
    // A task takes it from its item once that is written.
    expect(rowFromTask(taskRecord({ id: item.id, status: 'completed' }), item).mode).toBe(shown);
  });

  it('reaches a finished task whose item arrives after it', () => {
    const task = taskRecord({ id: 'h1', status: 'completed' });
    expect(rowFromTask(task).mode).toBeNull();
    expect(rowFromTask(task, historyRecord({ id: 'h1', mode: '自定义 · 22' })).mode).toBe('自定义 · 22');
  });
});

describe('infoLine', () => {
  const row = (overrides: Partial<StreamRow>): StreamRow => ({ ...rowFromTask(taskRecord()), ...overrides });

  it.each<[string, Partial<StreamRow>, ReturnType<typeof infoLine>]>([
    [
      'running with every figure',
      { status: 'running', progress: 12.345 },
      { kind: 'progress', percent: '12.3', details: ['1.00MiB/s', '00:30', '100.00MiB'] },
    ],
    [
      'running before any figure arrived',
      { status: 'running', progress: null, speed: null, eta: null, size_total: null },
      { kind: 'progress', percent: '0.0', details: [] },
    ],
    ['running with only a size', { status: 'running', progress: 100, speed: null, eta: null }, { kind: 'progress', percent: '100.0', details: ['100.00MiB'] }],
    ['postprocessing', { status: 'postprocessing' }, { kind: 'processing' }],
    ['completed without a finish time', { status: 'completed', finished_at: null }, { kind: 'completed', when: '完成' }],
    [
      'failed with a several-line explanation',
      { status: 'failed', error: '\n下载失败：网络超时\n建议：检查代理' },
      { kind: 'failed', firstLine: '下载失败：网络超时', full: '\n下载失败：网络超时\n建议：检查代理' },
    ],
    ['failed without an error text', { status: 'failed', error: null }, null],
    ['failed with a blank error text', { status: 'failed', error: ' \n ' }, null],
    ['cancelled', { status: 'cancelled' }, { kind: 'cancelled' }],
    ['pending', { status: 'pending' }, { kind: 'pending' }],
  ])('%s', (_name, overrides, expected) => {
    expect(infoLine(row(overrides))).toEqual(expected);
  });

  it('shows the finish time of a completed row', () => {
    expect(infoLine(row({ status: 'completed', finished_at: 1_700_000_000 }))).toEqual({
      kind: 'completed',
      when: formatDateTime(1_700_000_000),
    });
  });
});

describe('rowActions', () => {
  const FILE = '/Users/me/Downloads/Tessaro/a.mp4';
  it.each<[string, StreamRow['kind'], TaskStatus, string | null, string[]]>([
    ['running task', 'task', 'running', null, ['cancel']],
    ['pending task', 'task', 'pending', null, ['cancel']],
    ['postprocessing task', 'task', 'postprocessing', null, ['cancel']],
    ['completed task with its file', 'task', 'completed', FILE, ['play', 'reveal']],
    ['completed task without a file', 'task', 'completed', null, []],
    ['failed task', 'task', 'failed', null, ['retry']],
    ['cancelled task', 'task', 'cancelled', null, ['retry']],
    ['completed history item', 'history', 'completed', FILE, ['play', 'reveal', 'delete']],
    ['completed history item without a file', 'history', 'completed', null, ['delete']],
    ['failed history item', 'history', 'failed', null, ['retry', 'delete']],
    ['cancelled history item', 'history', 'cancelled', null, ['retry', 'delete']],
    // A cancelled row whose file was kept is still only retried, never played.
    ['cancelled task with a partial file', 'task', 'cancelled', FILE, ['retry']],
    // The backend never stores one, but an active history item is not deletable.
    ['running history item', 'history', 'running', null, ['cancel']],
  ])('%s', (_name, kind, status, output_path, expected) => {
    const source = rowFromTask(taskRecord());
    expect(rowActions({ ...source, kind, status, output_path })).toEqual(expected);
  });
});
