import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler } from '../lib/bridge';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, videoInfo } from '../test/records';
import { MainScreen } from './MainScreen';
import { appendOpenedUrls } from './openedLinks';

const A = 'https://www.youtube.com/watch?v=aaa';
const B = 'https://www.bilibili.com/video/BV1bbb';
const C = 'http://127.0.0.1:9/clip.mp4';

describe('appendOpenedUrls', () => {
  it.each([
    ['into an empty box', '', [A], A],
    ['into a box of blanks', '  \n', [A, B], `${A}\n${B}`],
    ['after the text, one per line', `${A}`, [B, C], `${A}\n${B}\n${C}`],
    ['after trailing line breaks without an empty line', `${A}\n\n`, [B], `${A}\n${B}`],
    ['words of the person stay', '看这个', [A], `看这个\n${A}`],
    ['split like a paste', '', [`${A},${B} ${C}`], `${A}\n${B}\n${C}`],
    ['only http(s) addresses', A, ['ftp://x.test/f', 'file:///tmp/a.mp4', '你好', B], `${A}\n${B}`],
    ['an address the box holds already is left out', `${A}\n${B}`, [B, C], `${A}\n${B}\n${C}`],
    ['nothing new leaves the text as it was', `${A} `, [A, 'mailto:a@x.test'], `${A} `],
  ])('%s', (_name, text, urls, expected) => {
    expect(appendOpenedUrls(text, urls)).toBe(expected);
  });
});

describe('links handed to the running window', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it('land in the link box after what is typed and are probed like a paste', async () => {
    let handOver: EventHandler<{ urls: string[] }> | null = null;
    const unlisten = vi.fn();
    const api = fakeApi({
      checkYtDlp: async () => statusRecord(),
      probeUrl: async (url) => videoInfo({ webpage_url: url, title: `title of ${url.slice(-3)}` }),
      onOpenUrls: async (handler) => {
        handOver = handler;
        return unlisten;
      },
    });
    const store = createAppStore(api);
    store.setState({ status: statusRecord(), settings: settingsRecord({ proxy: 'http://127.0.0.1:7890' }) });
    const { unmount } = render(
      <ServicesProvider api={api} store={store}>
        <MainScreen />
      </ServicesProvider>,
    );
    const box = screen.getByRole('textbox', { name: '链接' });
    expect(handOver).not.toBeNull();
    fireEvent.change(box, { target: { value: '稍后看' } });

    act(() => handOver!({ urls: [A] }));
    act(() => handOver!({ urls: [B, 'file:///home/me/a.mp4'] }));
    expect(box).toHaveValue(`稍后看\n${A}\n${B}`);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    expect(api.probeUrl.mock.calls).toEqual([[A], [B]]);
    expect(await screen.findByRole('group', { name: 'title of aaa' })).toBeInTheDocument();
    expect(screen.getByRole('group', { name: 'title of bbb' })).toBeInTheDocument();

    unmount();
    expect(unlisten).toHaveBeenCalled();
  });

  it('that come while a batch is starting land after the started ones are cleared', async () => {
    let handOver: EventHandler<{ urls: string[] }> | null = null;
    let started: (ids: string[]) => void = () => undefined;
    const api = fakeApi({
      checkYtDlp: async () => statusRecord(),
      probeUrl: async (url) => videoInfo({ webpage_url: url, title: `title of ${url.slice(-3)}` }),
      startDownloads: () => new Promise<string[]>((resolve) => (started = resolve)),
      onOpenUrls: async (handler) => {
        handOver = handler;
        return () => undefined;
      },
    });
    const store = createAppStore(api);
    store.setState({ status: statusRecord(), settings: settingsRecord({ proxy: 'http://127.0.0.1:7890' }) });
    render(
      <ServicesProvider api={api} store={store}>
        <MainScreen />
      </ServicesProvider>,
    );
    const box = screen.getByRole('textbox', { name: '链接' });
    act(() => handOver!({ urls: [A] }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    fireEvent.click(await screen.findByRole('button', { name: /下载/ }));
    expect(box).toBeDisabled();

    act(() => handOver!({ urls: [B] }));
    expect(box).toHaveValue(A);
    await act(async () => started(['task']));
    expect(box).toHaveValue(B);
  });
});
