import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Api } from '../lib/api';
import type { Unlisten } from '../lib/bridge';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { ProgressUpdate } from '../lib/types';
import { fakeApi as fakeFullApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, taskRecord } from '../test/records';
import { AppRoot } from './AppRoot';

// A proxy is set so that the frame's start-up looks for no proxy to suggest.
const settings = settingsRecord({ proxy: 'http://127.0.0.1:7890' });
const status = statusRecord();
// Its id is the one the progress event below names.
const task = taskRecord({ id: 't1' });

const fakeApi = (overrides: Partial<Api> = {}) =>
  fakeFullApi({
    checkYtDlp: async () => status,
    getSettings: async () => settings,
    listTasks: async () => [task],
    ...overrides,
  });

function renderRoot(api: Api) {
  const store = createAppStore(api);
  const view = render(
    <ServicesProvider api={api} store={store}>
      <AppRoot />
    </ServicesProvider>,
  );
  return { store, ...view };
}

describe('AppRoot start-up', () => {
  it('loads the four start-up answers and feeds progress events to the store', async () => {
    let handler: ((update: ProgressUpdate) => void) | undefined;
    const api = fakeApi({
      onDownloadProgress: vi.fn(async (h: (update: ProgressUpdate) => void) => {
        handler = h;
        return () => undefined;
      }),
    });
    const { store } = renderRoot(api);

    await waitFor(() => expect(store.getState().settings).toEqual(settings));
    for (const call of [api.checkYtDlp, api.getSettings, api.getHistory, api.listTasks]) {
      expect(call).toHaveBeenCalledTimes(1);
    }
    expect(api.onDownloadProgress).toHaveBeenCalledTimes(1);
    expect(store.getState().status).toEqual(status);
    expect(store.getState().tasks).toEqual([task]);

    act(() =>
      handler!({
        task_id: 't1',
        percent: 64,
        speed: '3.00MiB/s',
        eta: '00:05',
        size_total: '80.00MiB',
        size_downloaded: '51.20MiB',
        status: 'running',
        message: null,
      }),
    );
    // Events reach the store on the next frame, not one by one.
    await waitFor(() =>
      expect(store.getState().tasks[0]).toMatchObject({ progress: 64, speed: '3.00MiB/s', eta: '00:05' }),
    );
  });

  it('reads tasks and history again when the event stream comes back after a loss', async () => {
    let reconnected: (() => void) | undefined;
    const api = fakeApi({
      onEventsReconnected: vi.fn(async (h: () => void) => {
        reconnected = h;
        return () => undefined;
      }),
    });
    const { store } = renderRoot(api);
    await waitFor(() => expect(store.getState().settings).toEqual(settings));
    const later = { ...task, status: 'completed' as const, progress: 100 };
    api.listTasks.mockResolvedValueOnce([later]);

    act(() => reconnected!());

    await waitFor(() => expect(store.getState().tasks).toEqual([later]));
    expect(api.getHistory).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['before the root goes away', true],
    ['only after the root has gone', false],
  ])('releases the progress subscription when it settles %s', async (_when, settlesFirst) => {
    const unlisten = vi.fn<Unlisten>();
    let settle!: () => void;
    const subscribed = new Promise<Unlisten>((resolve) => {
      settle = () => resolve(unlisten);
    });
    const api = fakeApi({ onDownloadProgress: vi.fn(() => subscribed) });
    const { unmount } = renderRoot(api);

    if (settlesFirst) {
      await act(async () => settle());
      expect(unlisten).not.toHaveBeenCalled();
      unmount();
    } else {
      unmount();
      await act(async () => settle());
    }
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('still shows the frame when the backend cannot be reached', async () => {
    const refuse = async () => Promise.reject('无法连接到后台服务');
    const api = fakeApi({
      checkYtDlp: vi.fn(refuse),
      getSettings: vi.fn(refuse),
      getHistory: vi.fn(refuse),
      listTasks: vi.fn(refuse),
      detectProxy: vi.fn(refuse),
      onDownloadProgress: vi.fn(refuse),
      onInstallProgress: vi.fn(refuse),
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { store } = renderRoot(api);

    await waitFor(() => expect(api.listTasks).toHaveBeenCalled());
    await waitFor(() => expect(logged).toHaveBeenCalled());
    expect(store.getState()).toMatchObject({ status: null, settings: null, tasks: [], theme: 'system' });
    expect(screen.getByText('Tessaro下载器')).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
    expect(screen.getByRole('dialog', { name: '偏好设置' })).toBeInTheDocument();
  });
});

describe('AppRoot settings drawer', () => {
  const closers: [string, () => void][] = [
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('drawer-backdrop'))],
    ['"关闭"', () => fireEvent.click(screen.getByRole('button', { name: '关闭' }))],
  ];

  it.each(closers)('opens from the gear, closes with %s and opens again', (_how, close) => {
    renderRoot(fakeApi());
    const gear = screen.getByRole('button', { name: '打开设置' });
    expect(gear).toHaveAttribute('title', '设置');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    fireEvent.click(gear);
    expect(screen.getByRole('dialog', { name: '偏好设置' })).toHaveAttribute('aria-modal', 'true');

    close();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
    expect(screen.getByRole('dialog', { name: '偏好设置' })).toBeInTheDocument();
  });
});

describe('AppRoot motion', () => {
  it('keeps the root motion attribute while mounted and takes it away after', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const { store, unmount } = renderRoot(fakeApi());
    await waitFor(() => expect(store.getState().settings).toEqual(settings));
    expect(document.documentElement.dataset.motion).toBe('run');

    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(document.documentElement.dataset.motion).toBe('still');
    Reflect.deleteProperty(document, 'visibilityState');

    unmount();
    expect(document.documentElement.dataset.motion).toBeUndefined();
  });
});
