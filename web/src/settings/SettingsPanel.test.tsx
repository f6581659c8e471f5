import { useState } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import type { Api } from '../lib/api';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import { DEFAULT_SUBTITLES } from '../lib/choices';
import type { AppSettings, SubtitlesOption } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord } from '../test/records';
import { Drawer } from '../ui/Drawer';
import { SettingsPanel } from './SettingsPanel';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

// Every optional text is set and the keys the panel never shows carry values
// of their own, so a save that dropped or reset any of them would show.
const base = settingsRecord({
  output_dir: '/Users/me/Movies',
  speed_limit: '1M',
  proxy: 'http://127.0.0.1:8888',
  cookies_from_browser: 'safari',
  max_concurrent: 3,
  default_audio_format: 'm4a',
  language: 'en',
  ytdlp_path: '/opt/tools/yt-dlp',
  ffmpeg_path: '/opt/tools/ffmpeg',
});

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开设置
      </button>
      <Drawer open={open} onClose={() => setOpen(false)} side="right" width={460} title="偏好设置">
        <SettingsPanel />
      </Drawer>
    </>
  );
}

function setup({ settings = base as AppSettings | null, api: overrides = {} as Partial<Api> } = {}) {
  const api = fakeApi(overrides);
  const store = createAppStore(api);
  store.setState({ settings });
  render(
    <ServicesProvider api={api} store={store}>
      <Harness />
    </ServicesProvider>,
  );
  openDrawer();
  return { api, store };
}

const openDrawer = () => fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
const closeDrawer = () => fireEvent.click(screen.getByRole('button', { name: '关闭' }));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLSelectElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const saveButton = () => screen.getByRole('button', { name: /^保存/ });

async function saveAndGetSaved(api: ReturnType<typeof fakeApi>): Promise<AppSettings> {
  fireEvent.click(saveButton());
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith('设置已保存'));
  expect(api.saveSettings).toHaveBeenCalledTimes(1);
  return api.saveSettings.mock.calls[0]![0];
}

beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});
afterEach(() => {
  document.documentElement.classList.remove('dark');
});

// Each edit, as a person makes it, and the keys it must change in the saved
// record; every other key must arrive exactly as loaded.
const EDITS: [string, () => unknown, Partial<AppSettings>][] = [
  ['typing a folder', () => type('下载位置', '/Volumes/外置/视频'), { output_dir: '/Volumes/外置/视频' }],
  ['the file-name template', () => type('文件名模板', '%(id)s.%(ext)s'), { filename_template: '%(id)s.%(ext)s' }],
  ['the quality', () => type('默认画质', '2160'), { default_quality: '2160' }],
  ['the container', () => type('默认容器', 'webm'), { default_container: 'webm' }],
  ['the concurrency', () => type('并发数', '5'), { max_concurrent: 5 }],
  ['a cleared concurrency', () => type('并发数', ''), { max_concurrent: 1 }],
  ['a zero concurrency', () => type('并发数', '0'), { max_concurrent: 1 }],
  ['a concurrency above the spinner', () => type('并发数', '12'), { max_concurrent: 12 }],
  ['a speed limit', () => type('速度限制', '500K'), { speed_limit: '500K' }],
  ['a cleared speed limit', () => type('速度限制', ''), { speed_limit: null }],
  ['a proxy', () => type('代理服务器', 'socks5://127.0.0.1:1080'), { proxy: 'socks5://127.0.0.1:1080' }],
  ['a cleared proxy', () => type('代理服务器', ''), { proxy: null }],
  ['a browser', () => type('浏览器 Cookies', 'firefox'), { cookies_from_browser: 'firefox' }],
  ['no browser', () => type('浏览器 Cookies', ''), { cookies_from_browser: null }],
  ['metadata off', () => fireEvent.click(screen.getByRole('switch', { name: '嵌入元数据' })), { embed_metadata: false }],
  ['cover embedded', () => fireEvent.click(screen.getByRole('switch', { name: '嵌入封面' })), { embed_thumbnail: true }],
  ['cover saved', () => fireEvent.click(screen.getByRole('switch', { name: '保存封面图' })), { write_thumbnail: true }],
  // Absent in the loaded record, which means on: the first press turns it off.
  ['automatic updates off', () => fireEvent.click(screen.getByRole('switch', { name: '自动更新 yt-dlp' })), { auto_update_tools: false }],
  // Absent means on as well.
  ['the list folder off', () => fireEvent.click(screen.getByRole('switch', { name: '播放列表存入单独文件夹' })), { playlist_folder: false }],
  ['the dark theme', () => press('暗色'), { theme: 'dark' }],
  ['the light theme', () => press('亮色'), { theme: 'light' }],
  [
    'a picked folder',
    async () => {
      press('选择');
      await waitFor(() => expect(field('下载位置')).toHaveValue('/Volumes/picked'));
    },
    { output_dir: '/Volumes/picked' },
  ],
];

const pickedFolder = { pickDirectory: async () => '/Volumes/picked' };

describe('SettingsPanel saving', () => {
  it.each(EDITS)('sends %s and nothing else changed', async (_what, edit, changes) => {
    const { api } = setup({ api: pickedFolder });
    await edit();
    expect(await saveAndGetSaved(api)).toEqual({ ...base, ...changes });
  });

  it('keeps every edit when many are made before one save', async () => {
    const { api } = setup({ api: pickedFolder });
    let expected: AppSettings = { ...base };
    // Later rows overwrite earlier ones on the same key, as the user's last edit does.
    for (const [, edit, changes] of EDITS) {
      await edit();
      expected = { ...expected, ...changes };
    }
    expect(await saveAndGetSaved(api)).toEqual(expected);
  });

  it('shows the saving state, then adopts the record, refreshes the tool status and stays open', async () => {
    let finish!: () => void;
    const { api, store } = setup({
      api: { saveSettings: vi.fn(() => new Promise<null>((resolve) => (finish = () => resolve(null)))) },
    });
    type('速度限制', '2M');
    fireEvent.click(saveButton());
    expect(saveButton()).toHaveTextContent('保存中…');
    expect(saveButton()).toBeDisabled();
    expect(api.checkYtDlp).not.toHaveBeenCalled();

    await act(async () => finish());
    await waitFor(() => expect(toast.success).toHaveBeenCalledExactlyOnceWith('设置已保存'));
    expect(api.checkYtDlp).toHaveBeenCalledTimes(1);
    expect(store.getState().settings).toEqual({ ...base, speed_limit: '2M' });
    expect(saveButton()).toHaveTextContent('保存');
    expect(saveButton()).toBeEnabled();
    expect(screen.getByRole('dialog', { name: '偏好设置' })).toBeInTheDocument();
    expect(field('速度限制')).toHaveValue('2M');
  });

  it('reports a failed save, keeps the edits and the drawer open', async () => {
    const { api, store } = setup({ api: { saveSettings: vi.fn().mockRejectedValue('写入设置失败: 磁盘已满') } });
    type('速度限制', '2M');
    fireEvent.click(saveButton());
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledExactlyOnceWith('保存失败', { description: '写入设置失败: 磁盘已满' }),
    );
    expect(toast.success).not.toHaveBeenCalled();
    expect(api.checkYtDlp).not.toHaveBeenCalled();
    expect(store.getState().settings).toBe(base);
    expect(saveButton()).toHaveTextContent('保存');
    expect(saveButton()).toBeEnabled();
    expect(screen.getByRole('dialog', { name: '偏好设置' })).toBeInTheDocument();
    expect(field('速度限制')).toHaveValue('2M');
  });

  it('changes the page to dark only once the choice is saved, and then at once', async () => {
    // The status refresh that follows a save is held, so the class must come
    // with the save itself and not wait for what follows it.
    const { api } = setup({
      settings: settingsRecord({ theme: 'light' }),
      api: { checkYtDlp: vi.fn(() => new Promise<never>(() => undefined)) },
    });
    press('暗色');
    expect(screen.getByRole('button', { name: '暗色' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: '亮色' })).toHaveAttribute('aria-pressed', 'false');
    expect(document.documentElement).not.toHaveClass('dark');

    fireEvent.click(saveButton());
    await waitFor(() => expect(document.documentElement).toHaveClass('dark'));
    expect(api.saveSettings).toHaveBeenCalledTimes(1);
    expect(saveButton()).toHaveTextContent('保存中…');
  });
});

// The subtitle edits, each from the defaults that an absent choice reads as;
// the whole record is always written.
const flip = (name: string) => () => fireEvent.click(screen.getByRole('switch', { name }));
const SUBTITLE_EDITS: [string, () => void, Partial<SubtitlesOption>][] = [
  ['subtitles on', flip('下载字幕'), { enabled: true }],
  ['automatic subtitles', flip('包含自动生成字幕'), { auto_generated: true }],
  ['not embedded', flip('嵌入到视频文件'), { embed: false }],
  ['typed languages, repeats once', () => type('字幕语言', 'ja  en-US,ja，zh-Hans'), { languages: ['ja', 'en-US', 'zh-Hans'] }],
  ['no languages', () => type('字幕语言', ' '), { languages: [] }],
];

describe('SettingsPanel subtitles', () => {
  it.each(SUBTITLE_EDITS)('sends %s as the whole subtitles record', async (_what, edit, change) => {
    const { api } = setup();
    expect(field('字幕语言')).toHaveValue('zh-Hans, zh-Hant, zh-CN, en');
    edit();
    const saved = await saveAndGetSaved(api);
    expect(saved).toEqual({ ...base, subtitles: { ...DEFAULT_SUBTITLES, ...change } });
    expect(Object.keys(saved.subtitles!)).toEqual(['enabled', 'auto_generated', 'embed', 'languages']);
  });

  it('shows a stored choice and the list folder as loaded', () => {
    setup({
      settings: {
        ...base,
        playlist_folder: false,
        subtitles: { enabled: true, auto_generated: true, embed: false, languages: ['ja', 'en-US'] },
      },
    });
    expect(field('字幕语言')).toHaveValue('ja, en-US');
    for (const [name, on] of [
      ['播放列表存入单独文件夹', false],
      ['下载字幕', true],
      ['包含自动生成字幕', true],
      ['嵌入到视频文件', false],
    ] as const) {
      expect(screen.getByRole('switch', { name })).toHaveAttribute('aria-checked', String(on));
    }
  });

  it('keeps a refused language text out of the save, says why, and saves once it is mended', async () => {
    const { api } = setup();
    type('字幕语言', 'en, zh/Hans');
    const input = field('字幕语言');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAccessibleDescription(/无效的语言代码「zh\/Hans」/);

    fireEvent.click(saveButton());
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith('保存失败', { description: expect.stringMatching(/^无效的语言代码「zh\/Hans」/) }),
    );
    expect(api.saveSettings).not.toHaveBeenCalled();
    // The text stays as typed, for the person to mend.
    expect(input).toHaveValue('en, zh/Hans');

    type('字幕语言', 'en, zh-Hans');
    expect(input).not.toHaveAttribute('aria-invalid');
    expect(screen.queryByText(/无效的语言代码/)).not.toBeInTheDocument();
    expect((await saveAndGetSaved(api)).subtitles).toEqual({ ...DEFAULT_SUBTITLES, languages: ['en', 'zh-Hans'] });
  });

  it('drops a refused text when the stored settings are replaced', async () => {
    const { store } = setup();
    type('字幕语言', 'en;ja');
    await act(async () => {
      store.setState({ settings: { ...base, subtitles: { ...DEFAULT_SUBTITLES, languages: ['ko'] } } });
    });
    expect(field('字幕语言')).toHaveValue('ko');
    expect(field('字幕语言')).not.toHaveAttribute('aria-invalid');
  });
});

describe('SettingsPanel concurrency field', () => {
  it('keeps showing what is typed and shows the stored number once left', () => {
    setup();
    const input = field('并发数');
    expect(input).toHaveAttribute('min', '1');
    expect(input).toHaveAttribute('max', '8');
    expect(input).toHaveAttribute('step', '1');
    expect(input).toHaveValue(3);

    type('并发数', '');
    expect(input).toHaveValue(null);
    type('并发数', '6');
    expect(input).toHaveValue(6);
    type('并发数', '0');
    expect(input).toHaveValue(0);
    fireEvent.blur(input);
    expect(input).toHaveValue(1);
  });
});

describe('SettingsPanel working copy', () => {
  it('survives closing and reopening the drawer', async () => {
    const { api } = setup();
    type('代理服务器', 'http://127.0.0.1:1087');
    press('暗色');
    closeDrawer();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    openDrawer();
    expect(field('代理服务器')).toHaveValue('http://127.0.0.1:1087');
    expect(screen.getByRole('button', { name: '暗色' })).toHaveAttribute('aria-pressed', 'true');
    expect(await saveAndGetSaved(api)).toEqual({ ...base, proxy: 'http://127.0.0.1:1087', theme: 'dark' });
  });

  const replaced = { ...base, proxy: 'http://127.0.0.1:7890', speed_limit: null };
  it.each([
    ['the store is given a new record', (store: ReturnType<typeof createAppStore>) => store.setState({ settings: replaced })],
    ['a proxy is enabled elsewhere', (store: ReturnType<typeof createAppStore>) => store.getState().saveSettings(replaced)],
  ])('gives way to the stored settings when %s, also while closed', async (_when, replace) => {
    const { api, store } = setup();
    type('速度限制', '3M');
    type('文件名模板', '%(id)s.%(ext)s');
    closeDrawer();

    await act(async () => {
      await replace(store);
    });
    openDrawer();
    expect(field('代理服务器')).toHaveValue('http://127.0.0.1:7890');
    expect(field('速度限制')).toHaveValue('');
    expect(field('文件名模板')).toHaveValue(base.filename_template);

    api.saveSettings.mockClear();
    expect(await saveAndGetSaved(api)).toEqual(replaced);
  });

  it('shows only "加载中…" until settings arrive, then the fields', () => {
    const { store } = setup({ settings: null });
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^保存/ })).not.toBeInTheDocument();

    act(() => store.setState({ settings: base }));
    expect(screen.queryByText('加载中…')).not.toBeInTheDocument();
    expect(field('下载位置')).toHaveValue('/Users/me/Movies');
  });
});

describe('SettingsPanel folder picker', () => {
  it('leaves the folder and says nothing when the dialog is cancelled', async () => {
    const { api } = setup({ api: { pickDirectory: vi.fn().mockResolvedValue(null) } });
    press('选择');
    await waitFor(() => expect(api.pickDirectory).toHaveBeenCalledTimes(1));
    await act(async () => undefined);
    expect(field('下载位置')).toHaveValue('/Users/me/Movies');
    expect(toast.error).not.toHaveBeenCalled();
    expect(toast.success).not.toHaveBeenCalled();
  });

  it('reports a failed dialog and leaves the folder', async () => {
    setup({ api: { pickDirectory: vi.fn().mockRejectedValue('无法打开对话框') } });
    press('选择');
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledExactlyOnceWith('选择目录失败', { description: '无法打开对话框' }),
    );
    expect(field('下载位置')).toHaveValue('/Users/me/Movies');
  });
});

describe('SettingsPanel cookie test', () => {
  const testButton = () => screen.getByRole('button', { name: '测试' });

  it.each([
    ['a count', () => Promise.resolve(37), '从 chrome 读取到 37 条 Cookie'],
    ['a failure', () => Promise.reject('读取 chrome 的 Cookie 失败'), '读取 chrome 的 Cookie 失败'],
  ])('shows %s under the row and clears it when the choice changes', async (_what, answer, message) => {
    let settle!: () => void;
    const testCookies = vi.fn(
      (_browser: string) =>
        new Promise<number>((resolve, reject) => {
          settle = () => answer().then(resolve, reject);
        }),
    );
    setup({ api: { testCookies } });
    type('浏览器 Cookies', 'chrome');
    fireEvent.click(testButton());
    expect(testCookies).toHaveBeenCalledExactlyOnceWith('chrome');
    expect(testButton()).toBeDisabled();

    await act(async () => settle());
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(testButton()).toBeEnabled();

    type('浏览器 Cookies', 'edge');
    expect(screen.queryByText(message)).not.toBeInTheDocument();
  });

  it('disables the test and clears a shown result when "不使用" is chosen', async () => {
    setup({ api: { testCookies: vi.fn().mockResolvedValue(5) } });
    fireEvent.click(testButton());
    expect(await screen.findByText('从 safari 读取到 5 条 Cookie')).toBeInTheDocument();

    type('浏览器 Cookies', '');
    expect(field('浏览器 Cookies')).toHaveDisplayValue('不使用');
    expect(testButton()).toBeDisabled();
    expect(screen.queryByText('从 safari 读取到 5 条 Cookie')).not.toBeInTheDocument();
  });

  it('drops the answer of a test whose browser was changed while it ran', async () => {
    let finish!: (count: number) => void;
    setup({ api: { testCookies: vi.fn(() => new Promise<number>((resolve) => (finish = resolve))) } });
    fireEvent.click(testButton());
    type('浏览器 Cookies', 'brave');
    expect(testButton()).toBeEnabled();

    await act(async () => finish(9));
    expect(screen.queryByText(/读取到/)).not.toBeInTheDocument();
  });
});
