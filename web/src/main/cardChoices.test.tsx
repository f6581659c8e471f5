// A video card's own lines: the subtitle languages it offers and the formats
// chosen by hand, up to the request the start button sends.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../lib/services';
import { createAppStore } from '../lib/store';
import type { AppSettings, VideoFormat, VideoInfo } from '../lib/types';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord, statusRecord, videoInfo } from '../test/records';
import { MainScreen } from './MainScreen';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

const A = 'https://example.com/watch/a';
const B = 'https://example.com/watch/b';

const fmt = (id: string, extra: Partial<VideoFormat>): VideoFormat => ({
  format_id: id,
  ext: 'mp4',
  has_video: true,
  has_audio: false,
  ...extra,
});

// Listed worst first and mixed, so the table's order is its own.
const FORMATS: VideoFormat[] = [
  fmt('140', { ext: 'm4a', resolution: 'audio only', acodec: 'mp4a.40.2', tbr: 129.5, has_video: false, has_audio: true, filesize: 1_572_864 }),
  fmt('22', { resolution: '1280x720', fps: 30, vcodec: 'avc1.42001E', acodec: 'mp4a.40.2', tbr: 600, has_audio: true }),
  fmt('137', { resolution: '1920x1080', fps: 30, vcodec: 'avc1.640028', tbr: 4000 }),
  fmt('251', { ext: 'webm', resolution: 'audio only', acodec: 'opus', tbr: 160, has_video: false, has_audio: true, language: 'ja' }),
  fmt('sb0', { ext: 'mhtml', resolution: '48x27', has_video: false, has_audio: false }),
  fmt('b[height<9]', { resolution: '3840x2160', vcodec: 'vp9' }),
];

const base = settingsRecord({ default_quality: '720', default_container: 'mkv', proxy: 'http://127.0.0.1:7890' });

async function setup(infos: Record<string, Partial<VideoInfo>>, settings: AppSettings = base) {
  const api = fakeApi({
    probeUrl: async (url: string) => videoInfo({ id: url, title: `标题 ${url.slice(-1)}`, webpage_url: url, ...infos[url] }),
  });
  const store = createAppStore(api);
  store.setState({ status: statusRecord(), settings });
  render(
    <ServicesProvider api={api} store={store}>
      <MainScreen />
    </ServicesProvider>,
  );
  fireEvent.change(screen.getByRole('textbox', { name: '链接' }), { target: { value: Object.keys(infos).join('\n') } });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(600);
  });
  return { api };
}

const card = (title: string) => screen.getByRole('group', { name: title });
const dialog = () => screen.getByRole('dialog', { name: '选择格式' });
const start = async () => {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: /^下载/ }));
    await vi.advanceTimersByTimeAsync(0);
  });
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the subtitle line', () => {
  it.each<[string, string[] | undefined, string[]]>([
    // Absent from the settings: the default languages, which cover en-US by
    // its prefix and zh-Hans exactly.
    ['the default languages', undefined, ['en-US', 'zh-Hans']],
    ['languages of the settings', ['JA'], ['ja']],
  ])('lists the languages in probe order and marks those of %s', async (_name, languages, marked) => {
    const settings = languages
      ? settingsRecord({ ...base, subtitles: { enabled: true, auto_generated: false, embed: true, languages } })
      : base;
    await setup({ [A]: { subtitles: ['ja', 'en-US', 'zh-Hans', 'fr'] } }, settings);
    const line = within(card('标题 a')).getByText(/^字幕:/);
    expect(line.textContent?.replaceAll('（已选）', '')).toBe('字幕: ja, en-US, zh-Hans, fr');
    expect(within(line).getAllByTitle('符合所选字幕语言').map((m) => m.textContent?.replace('（已选）', ''))).toEqual(marked);
  });

  it('is left out, as is "选择格式", for a video with no subtitles and no formats worth choosing', async () => {
    await setup({ [A]: { subtitles: [], formats: [FORMATS[0]!, FORMATS[4]!, FORMATS[5]!] } });
    const shown = card('标题 a');
    expect(within(shown).queryByText(/^字幕:/)).toBeNull();
    expect(within(shown).queryByRole('button', { name: '选择格式' })).toBeNull();
  });
});

describe('formats chosen by hand', () => {
  const open = (title: string) => fireEvent.click(within(card(title)).getByRole('button', { name: '选择格式' }));
  const pick = (name: RegExp) => fireEvent.click(within(dialog()).getByRole('radio', { name }));

  it('offers the plain formats best first with sound apart, and starts the card with the picked pair', async () => {
    const { api } = await setup({ [A]: { formats: FORMATS }, [B]: { formats: FORMATS } });
    open('标题 a');
    const radios = within(dialog()).getAllByRole('radio').map((r) => r.getAttribute('aria-label'));
    expect(radios).toEqual(['1920x1080 mp4 4000k #137', '1280x720 mp4 600k #22', 'webm 160k #251', 'm4a 130k #140']);
    // Sizes as the task rows write them, the language where the site names it.
    const sound = within(dialog()).getByRole('radio', { name: /#140$/ }).closest('tr')!;
    expect(within(sound).getByText('1.50MiB')).toBeTruthy();
    expect(within(within(dialog()).getByRole('radio', { name: /#251$/ }).closest('tr')!).getByText('ja')).toBeTruthy();

    const apply = within(dialog()).getByRole('button', { name: '应用' });
    expect(apply).toBeDisabled();
    pick(/#140$/);
    expect(apply).toBeDisabled();
    pick(/#137$/);
    fireEvent.click(apply);
    expect(screen.queryByRole('dialog', { name: '选择格式' })).toBeNull();
    expect(within(card('标题 a')).getByText('格式: 1920x1080 · m4a')).toBeTruthy();

    await start();
    const modes = api.startDownloads.mock.calls[0]![0].map((request) => [request.url, request.mode]);
    expect(modes).toEqual([
      [A, { kind: 'custom', format_selector: '137+140' }],
      // The other card keeps the controls row's choice.
      [B, { kind: 'video', quality: '720', container: 'mkv' }],
    ]);
  });

  it('starts a format with both alone, and reopens on the choice made', async () => {
    const { api } = await setup({ [A]: { formats: FORMATS } });
    open('标题 a');
    pick(/#140$/);
    pick(/#22$/);
    fireEvent.click(within(dialog()).getByRole('button', { name: '应用' }));
    expect(within(card('标题 a')).getByText('格式: 1280x720 · mp4')).toBeTruthy();
    open('标题 a');
    expect(within(dialog()).getByRole('radio', { name: /#22$/ })).toBeChecked();
    expect(within(dialog()).getByRole('radio', { name: /#140$/ })).not.toBeChecked();
    fireEvent.click(within(dialog()).getByRole('button', { name: '关闭' }));
    await start();
    expect(api.startDownloads.mock.calls[0]![0][0]!.mode).toEqual({ kind: 'custom', format_selector: '22' });
  });

  it.each<[string, () => void]>([
    ['the card', () => fireEvent.click(within(card('标题 a')).getByRole('button', { name: '自动' }))],
    [
      'the table',
      () => {
        open('标题 a');
        fireEvent.click(within(dialog()).getByRole('button', { name: '自动' }));
      },
    ],
  ])('"自动" on %s gives the card back to the controls row', async (_name, auto) => {
    const { api } = await setup({ [A]: { formats: FORMATS } });
    open('标题 a');
    pick(/#137$/);
    fireEvent.click(within(dialog()).getByRole('button', { name: '应用' }));
    expect(within(card('标题 a')).getByText('格式: 1920x1080 · 无音频')).toBeTruthy();
    auto();
    expect(within(card('标题 a')).queryByText(/^格式:/)).toBeNull();
    await start();
    expect(api.startDownloads.mock.calls[0]![0][0]!.mode).toEqual({ kind: 'video', quality: '720', container: 'mkv' });
  });

  it('forgets picks that were closed without "应用"', async () => {
    const { api } = await setup({ [A]: { formats: FORMATS } });
    open('标题 a');
    pick(/#137$/);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(within(card('标题 a')).queryByText(/^格式:/)).toBeNull();
    await start();
    expect(api.startDownloads.mock.calls[0]![0][0]!.mode.kind).toBe('video');
  });
});
