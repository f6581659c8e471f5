import { render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings } from './lib/types';

const mocks = vi.hoisted(() => ({
  getSettings: vi.fn<() => Promise<AppSettings>>(),
  unlisten: vi.fn(),
}));

vi.mock('./lib/api', () => ({
  api: {
    checkYtDlp: async () => ({
      installed: true,
      version: '2025.01.15',
      path: '/usr/local/bin/yt-dlp',
      ffmpeg_installed: false,
      ffmpeg_path: null,
    }),
    getSettings: mocks.getSettings,
    getHistory: async () => [],
    listTasks: async () => [],
    saveSettings: async () => null,
    onDownloadProgress: async () => mocks.unlisten,
  },
}));

const settings: AppSettings = {
  output_dir: '/Users/me/Downloads/Tessaro',
  filename_template: '%(title)s.%(ext)s',
  default_quality: '720',
  default_container: 'mkv',
  default_audio_format: 'mp3',
  theme: 'dark',
  language: 'zh-CN',
  speed_limit: null,
  proxy: null,
  cookies_from_browser: null,
  max_concurrent: 3,
  embed_metadata: true,
  embed_thumbnail: false,
  write_thumbnail: false,
  ytdlp_path: null,
  ffmpeg_path: null,
};

beforeEach(() => {
  mocks.getSettings.mockReset();
  mocks.unlisten.mockReset();
});

// The store lives for the page's life and starts only once, so every test
// loads a fresh copy of the page's modules.
async function renderApp() {
  vi.resetModules();
  const { default: App } = await import('./App');
  return render(<App />);
}

describe('App', () => {
  it('shows the product name and the settings the backend returned', async () => {
    mocks.getSettings.mockResolvedValue(settings);
    await renderApp();

    expect(screen.getByTestId('app-title')).toHaveTextContent('Tessaro下载器');
    const block = screen.getByTestId('settings');
    expect(await within(block).findByText('/Users/me/Downloads/Tessaro')).toBeInTheDocument();
    expect(within(block).getByTestId('setting-default_quality')).toHaveTextContent('720p');
    expect(within(block).getByTestId('setting-default_container')).toHaveTextContent('MKV');
    expect(within(block).getByTestId('setting-max_concurrent')).toHaveTextContent('3');
    expect(within(block).getByTestId('setting-theme')).toHaveTextContent('深色');
    expect(screen.getByTestId('ytdlp-status')).toHaveTextContent('yt-dlp 2025.01.15 已就绪');
  });

  it('says so when the settings could not be loaded', async () => {
    mocks.getSettings.mockRejectedValue('读取设置失败');
    await renderApp();
    expect(await within(screen.getByTestId('settings')).findByText('设置加载失败')).toBeInTheDocument();
    expect(screen.getByTestId('app-title')).toHaveTextContent('Tessaro下载器');
  });

  it('releases the progress subscription on unmount', async () => {
    mocks.getSettings.mockResolvedValue(settings);
    const { unmount } = await renderApp();
    await screen.findByText('/Users/me/Downloads/Tessaro');
    unmount();
    expect(mocks.unlisten).toHaveBeenCalledTimes(1);
  });
});
