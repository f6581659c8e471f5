import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import { truncate } from '../lib/format';
import { platform } from '../lib/platform';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { DownloadTask, HistoryItem } from '../lib/types';
import { fakeApi, type FakeApi } from '../test/fakeApi';
import { historyRecord, taskRecord } from '../test/records';
import { TaskStream } from './TaskStream';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

// The rows' titles go through truncate once per drawing of a row, which makes
// it a faithful counter of which rows were drawn again.
vi.mock('../lib/format', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../lib/format')>();
  return { ...actual, truncate: vi.fn(actual.truncate) };
});

const FILE = '/Users/me/Downloads/Tessaro/旧视频.mp4';
const REVEAL = platform.revealLabel;

function setup({
  tasks = [] as DownloadTask[],
  history = [] as HistoryItem[],
  api: overrides = {} as Partial<Api>,
} = {}) {
  const api = fakeApi({ getHistory: async () => history, ...overrides });
  const store = createAppStore(api);
  store.setState({ tasks, history });
  const view = render(
    <ServicesProvider api={api} store={store}>
      <TaskStream />
    </ServicesProvider>,
  );
  return { api, store, view };
}

const rowOf = (title: string) => screen.getByRole('group', { name: title });
const buttonsOf = (title: string) =>
  within(rowOf(title))
    .queryAllByRole('button')
    .map((button) => button.getAttribute('aria-label'));

// Every wrapper that a row action may call; none of them is called by merely
// showing the stream.
const ACTION_CALLS: (keyof FakeApi)[] = [
  'openFile',
  'revealInFinder',
  'cancelDownload',
  'retryDownload',
  'deleteHistoryItem',
  'clearHistory',
  'getHistory',
  'startDownload',
  'startDownloads',
];
const callsOf = (api: FakeApi) => ACTION_CALLS.filter((name) => api[name].mock.calls.length > 0);

beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
  vi.mocked(truncate).mockClear();
});

describe('TaskStream header', () => {
  it('counts the rows once each and offers clearing only when there is history', () => {
    setup({
      tasks: [taskRecord({ id: 'a', title: '任务 A', status: 'completed' })],
      history: [historyRecord({ id: 'a', title: '任务 A' }), historyRecord({ id: 'b', title: '历史 B' })],
    });
    expect(screen.getByText('任务流 · 2')).toBeInTheDocument();
    expect(screen.getAllByRole('group', { name: '任务 A' })).toHaveLength(1);
    expect(screen.getByRole('button', { name: '清空历史' })).toBeInTheDocument();
  });

  it('has no clear button while only tasks are listed', () => {
    setup({ tasks: [taskRecord()] });
    expect(screen.getByText('任务流 · 1')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '清空历史' })).not.toBeInTheDocument();
  });

  it('shows nothing when there are neither tasks nor history', () => {
    const { view } = setup();
    expect(view.container).toBeEmptyDOMElement();
  });
});

describe('TaskStream rows', () => {
  it('offers the buttons that fit each row, in order', () => {
    setup({
      tasks: [
        taskRecord({ id: 'r', title: '下载中', status: 'running' }),
        taskRecord({ id: 'p', title: '排队', status: 'pending' }),
        taskRecord({ id: 'pp', title: '合并', status: 'postprocessing' }),
        taskRecord({ id: 'tc', title: '刚完成', status: 'completed', output_path: '/tmp/刚完成.mp4' }),
        taskRecord({ id: 'tf', title: '任务失败', status: 'failed', error: null }),
        taskRecord({ id: 'tx', title: '任务取消', status: 'cancelled' }),
      ],
      history: [
        historyRecord({ id: 'hc', title: '历史完成', output_path: FILE }),
        historyRecord({ id: 'hn', title: '文件未知', output_path: null }),
        historyRecord({ id: 'hf', title: '历史失败', status: 'failed', output_path: null }),
        historyRecord({ id: 'hx', title: '历史取消', status: 'cancelled', output_path: null }),
      ],
    });
    const expected: [string, string[]][] = [
      ['下载中', ['取消']],
      ['排队', ['取消']],
      ['合并', ['取消']],
      ['刚完成', ['点击播放', '播放', REVEAL]],
      ['任务失败', ['重新下载']],
      ['任务取消', ['重新下载']],
      ['历史完成', ['点击播放', '播放', REVEAL, '删除']],
      // Without its file a completed row neither plays nor reveals, and its
      // picture is not a button.
      ['文件未知', ['删除']],
      ['历史失败', ['重新下载', '删除']],
      ['历史取消', ['重新下载', '删除']],
    ];
    for (const [title, buttons] of expected) expect([title, buttonsOf(title)]).toEqual([title, buttons]);
    // Tooltips come with the names.
    expect(within(rowOf('历史完成')).getByRole('button', { name: REVEAL })).toHaveAttribute('title', REVEAL);
  });

  it('writes the info line by status and a progress bar for active rows', () => {
    setup({
      tasks: [
        taskRecord({ id: 'r', title: '下载中', progress: 12.345, eta: null }),
        taskRecord({ id: 'pp', title: '合并', status: 'postprocessing' }),
        taskRecord({ id: 'p', title: '排队', status: 'pending', progress: null }),
        taskRecord({ id: 'f', title: '失败了', status: 'failed', error: '下载失败：网络超时\n建议：检查代理' }),
      ],
      history: [
        historyRecord({ id: 'c', title: '完成了', finished_at: null }),
        historyRecord({ id: 'x', title: '取消了', status: 'cancelled' }),
      ],
    });

    const running = within(rowOf('下载中'));
    expect(running.getByText('12.3%')).toBeInTheDocument();
    expect(running.getByText('· 1.00MiB/s')).toBeInTheDocument();
    expect(running.getByText('· 100.00MiB')).toBeInTheDocument();
    expect(rowOf('下载中').textContent).not.toMatch(/null|undefined/);
    expect(running.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '12');

    expect(within(rowOf('合并')).getByText('处理中…')).toBeInTheDocument();
    expect(within(rowOf('合并')).getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
    expect(within(rowOf('排队')).getByText('等待开始…')).toBeInTheDocument();
    expect(within(rowOf('排队')).getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');

    const failedLine = within(rowOf('失败了')).getByText('下载失败：网络超时');
    expect(failedLine.closest('[title]')).toHaveAttribute('title', '下载失败：网络超时\n建议：检查代理');
    expect(rowOf('失败了').textContent).not.toContain('建议');

    expect(within(rowOf('完成了')).getByText('完成')).toBeInTheDocument();
    expect(within(rowOf('取消了')).getByText('已取消', { selector: 'div' })).toBeInTheDocument();
    for (const title of ['失败了', '完成了', '取消了']) {
      expect(within(rowOf(title)).queryByRole('progressbar')).not.toBeInTheDocument();
    }
  });

  it('shows only the badge for a failed row without an error text', () => {
    setup({ tasks: [taskRecord({ title: '没说原因', status: 'failed', error: null, speed: null })] });
    expect(rowOf('没说原因').textContent).toBe('没说原因失败');
  });

  it('cuts a very long title to 50 characters and keeps the whole one as its tooltip', () => {
    const title = '长'.repeat(2000);
    setup({ tasks: [taskRecord({ title })] });
    const shown = within(rowOf(title)).getByTitle(title);
    expect(shown.textContent).toBe(`${'长'.repeat(49)}…`);
  });

  it('labels finished rows with their mode, a long selector whole only in its tooltip', () => {
    const selector = `自定义 · ${'very-long_format.id-'.repeat(3)}+${'a'.repeat(64)}`;
    setup({
      history: [
        historyRecord({ id: 'v', title: '视频行', mode: '视频 · 1080 · mp4' }),
        historyRecord({ id: 'a', title: '音频行', mode: '音频 · mp3', status: 'failed' }),
        historyRecord({ id: 'c', title: '自定义行', mode: selector }),
      ],
    });
    expect(within(rowOf('视频行')).getByTitle('视频 · 1080 · mp4')).toHaveTextContent(/^视频 · 1080 · mp4$/);
    expect(within(rowOf('音频行')).getByTitle('音频 · mp3')).toHaveTextContent(/^音频 · mp3$/);
    const custom = within(rowOf('自定义行')).getByTitle(selector);
    // Cut by the row's width, never pushing the row wider.
    expect(custom).toHaveClass('truncate', 'min-w-0');
  });

  it('shows the cover without a referrer and the download icon once it fails to load', () => {
    setup({ history: [historyRecord({ title: '有封面', thumbnail: 'https://i.example.com/c.jpg' })] });
    const img = rowOf('有封面').querySelector('img')!;
    expect(img).toHaveAttribute('referrerpolicy', 'no-referrer');
    fireEvent.error(img);
    expect(rowOf('有封面').querySelector('img')).toBeNull();
    // Still the play button, now over the icon.
    expect(within(rowOf('有封面')).getByRole('button', { name: '点击播放' })).toBeInTheDocument();
  });
});

describe('TaskStream actions', () => {
  const running = taskRecord({ id: 'run-1', title: '下载中' });
  const done = historyRecord({ id: 'h-1', title: '已下载', output_path: FILE });
  const failed = historyRecord({ id: 'h-2', title: '没下成', status: 'failed', output_path: null });

  // Button, row, wrapper and its arguments, the error toast's title, and what
  // a success shows.
  it.each<[string, string, keyof FakeApi, unknown[], string, () => void]>([
    ['点击播放', '已下载', 'openFile', [FILE], '无法打开文件', () => undefined],
    ['播放', '已下载', 'openFile', [FILE], '无法打开文件', () => undefined],
    [REVEAL, '已下载', 'revealInFinder', [FILE], '无法打开文件位置', () => undefined],
    ['取消', '下载中', 'cancelDownload', ['run-1'], '取消失败', () => expect(toast.info).toHaveBeenCalledWith('任务已取消')],
  ])('%s calls the backend; a failure is reported and the row stays', async (name, title, wrapper, args, failure, onSuccess) => {
    const { api } = setup({ tasks: [running], history: [done] });
    fireEvent.click(within(rowOf(title)).getByRole('button', { name }));
    await waitFor(() => expect(api[wrapper]).toHaveBeenCalledWith(...args));
    await act(async () => undefined);
    onSuccess();
    expect(toast.error).not.toHaveBeenCalled();

    api[wrapper].mockRejectedValueOnce('后台说不行');
    fireEvent.click(within(rowOf(title)).getByRole('button', { name }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(failure, { description: '后台说不行' }));
    // The row is still there, unchanged.
    expect(rowOf(title)).toBeInTheDocument();
    expect(screen.getByText('任务流 · 2')).toBeInTheDocument();
  });

  it('deletes a history item and reloads the history', async () => {
    const { api } = setup({ history: [done, failed], api: { getHistory: async () => [failed] } });
    fireEvent.click(within(rowOf('已下载')).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(screen.queryByRole('group', { name: '已下载' })).not.toBeInTheDocument());
    expect(api.deleteHistoryItem).toHaveBeenCalledWith('h-1');
    expect(api.deleteHistoryItem.mock.invocationCallOrder[0]).toBeLessThan(api.getHistory.mock.invocationCallOrder[0]!);
    expect(rowOf('没下成')).toBeInTheDocument();
  });

  it('keeps the row and reports when deleting fails', async () => {
    const { api } = setup({ history: [done], api: { deleteHistoryItem: vi.fn().mockRejectedValue('文件被占用') } });
    fireEvent.click(within(rowOf('已下载')).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('删除失败', { description: '文件被占用' }));
    expect(rowOf('已下载')).toBeInTheDocument();
    expect(api.getHistory).not.toHaveBeenCalled();
  });

  // The backend takes a task id and a history item id alike, so both kinds
  // of row hand over their own id.
  it.each<[string, DownloadTask[], HistoryItem[], string, string]>([
    ['a failed history item', [], [failed], '没下成', 'h-2'],
    ['a cancelled task', [taskRecord({ id: 'x-1', title: '取消了', status: 'cancelled' })], [], '取消了', 'x-1'],
  ])('retries %s, reports and reloads the task list', async (_name, tasks, history, title, id) => {
    const retried = taskRecord({ id: 'new-1', title: `${title}（新）`, status: 'pending' });
    const { api } = setup({ tasks, history, api: { listTasks: async () => [...tasks, retried] } });
    fireEvent.click(within(rowOf(title)).getByRole('button', { name: '重新下载' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('已重新加入下载'));
    expect(api.retryDownload).toHaveBeenCalledWith(id);
    // The new task shows beside the old row, which stays as it was.
    expect(await screen.findByRole('group', { name: `${title}（新）` })).toBeInTheDocument();
    expect(rowOf(title)).toBeInTheDocument();
    expect(api.retryDownload.mock.invocationCallOrder[0]).toBeLessThan(api.listTasks.mock.invocationCallOrder[0]!);
    expect(toast.info).not.toHaveBeenCalled();
  });

  it('reports a refused retry and changes nothing', async () => {
    const { api } = setup({ history: [failed], api: { retryDownload: vi.fn().mockRejectedValue('任务仍在进行中') } });
    fireEvent.click(within(rowOf('没下成')).getByRole('button', { name: '重新下载' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('重新下载失败', { description: '任务仍在进行中' }));
    await act(async () => undefined);
    expect(toast.success).not.toHaveBeenCalled();
    expect(callsOf(api)).toEqual(['retryDownload']);
    expect(api.listTasks).not.toHaveBeenCalled();
    expect(rowOf('没下成')).toBeInTheDocument();
    expect(screen.getByText('任务流 · 1')).toBeInTheDocument();
  });
});

describe('TaskStream clearing the history', () => {
  const history = [historyRecord({ id: 'h-1', title: '旧的一个' }), historyRecord({ id: 'h-2', title: '旧的两个' })];
  const openConfirmation = () => {
    fireEvent.click(screen.getByRole('button', { name: '清空历史' }));
    return screen.getByRole('alertdialog', { name: '确定清空全部历史？' });
  };

  it.each<[string, (dialog: HTMLElement) => void]>([
    ['取消', (dialog) => fireEvent.click(within(dialog).getByRole('button', { name: '取消' }))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('declining with %s calls nothing and keeps the history', async (_how, decline) => {
    const { api } = setup({ history });
    decline(openConfirmation());
    await act(async () => undefined);
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(callsOf(api)).toEqual([]);
    expect(toast.success).not.toHaveBeenCalled();
    expect(screen.getByText('任务流 · 2')).toBeInTheDocument();
  });

  it('clears, reloads and reports once confirmed', async () => {
    const { api } = setup({ tasks: [taskRecord({ title: '还在下' })], history, api: { getHistory: async () => [] } });
    const dialog = openConfirmation();
    fireEvent.click(within(dialog).getByRole('button', { name: '清空' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('已清空'));
    expect(api.clearHistory).toHaveBeenCalledTimes(1);
    expect(api.clearHistory.mock.invocationCallOrder[0]).toBeLessThan(api.getHistory.mock.invocationCallOrder[0]!);
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(screen.getByText('任务流 · 1')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '清空历史' })).not.toBeInTheDocument();
  });

  it('stays silent and keeps the rows when clearing fails', async () => {
    const { api } = setup({ history, api: { clearHistory: vi.fn().mockRejectedValue('磁盘已满') } });
    fireEvent.click(within(openConfirmation()).getByRole('button', { name: '清空' }));
    await waitFor(() => expect(api.clearHistory).toHaveBeenCalled());
    await act(async () => undefined);
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
    expect(api.getHistory).not.toHaveBeenCalled();
    expect(screen.getByText('任务流 · 2')).toBeInTheDocument();
  });
});

describe('TaskStream drawing', () => {
  it('draws again only the row whose task moved', () => {
    const tasks = Array.from({ length: 4 }, (_, i) => taskRecord({ id: `t${i}`, title: `任务 ${i}`, created_at: 100 - i }));
    const history = [historyRecord({ id: 'h1', title: '历史 1' }), historyRecord({ id: 'h2', title: '历史 2' })];
    const { store } = setup({ tasks, history });
    const drawn = () => vi.mocked(truncate).mock.calls.map(([title]) => title);
    expect(drawn()).toHaveLength(6);

    vi.mocked(truncate).mockClear();
    act(() => {
      store.getState().applyProgress({
        task_id: 't2',
        percent: 50,
        speed: '2.00MiB/s',
        eta: '00:10',
        size_total: null,
        size_downloaded: null,
        status: 'running',
        message: null,
      });
    });
    expect(within(rowOf('任务 2')).getByText('50.0%')).toBeInTheDocument();
    expect(drawn()).toEqual(['任务 2']);
  });
});

describe('TaskStream decoration', () => {
  const barOf = (title: string) => within(rowOf(title)).getByRole('progressbar');
  const moving = (title: string) => !barOf(title).classList.contains('progress-still');
  const spinning = (title: string) =>
    within(rowOf(title)).getByText('处理中…').previousElementSibling?.classList.contains('animate-spin');

  it('moves the bars of the first three active rows only, and hands the movement on when one ends', () => {
    const tasks = Array.from({ length: 5 }, (_, i) =>
      taskRecord({ id: `t${i}`, title: `任务 ${i}`, created_at: 100 - i, status: i === 3 ? 'postprocessing' : 'running' }),
    );
    const { store } = setup({ tasks, history: [historyRecord({ id: 'h1', title: '历史 1' })] });
    expect(['任务 0', '任务 1', '任务 2', '任务 3', '任务 4'].map(moving)).toEqual([true, true, true, false, false]);
    // A still row keeps its fill where the progress puts it.
    expect(barOf('任务 4').firstElementChild).toHaveStyle({ transform: 'translateX(-90%)' });
    expect(spinning('任务 3')).toBe(false);

    vi.mocked(truncate).mockClear();
    act(() => {
      store.setState({
        tasks: store.getState().tasks.map((task) =>
          task.id === 't0' ? { ...task, status: 'completed', progress: 100, finished_at: 200 } : task,
        ),
      });
    });
    expect(within(rowOf('任务 0')).queryByRole('progressbar')).toBeNull();
    expect(['任务 1', '任务 2', '任务 3', '任务 4'].map(moving)).toEqual([true, true, true, false]);
    expect(spinning('任务 3')).toBe(true);
    // Only the finished row and the one whose movement changed are drawn again.
    expect(vi.mocked(truncate).mock.calls.map(([title]) => title).sort()).toEqual(['任务 0', '任务 3']);
  });
});
