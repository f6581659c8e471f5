// The records the benchmarks write and send: settings, a history of finished
// downloads, and a download request, each with the values every benchmark
// shares; a benchmark passes what it needs different.
import { join } from 'node:path';

export function settingsRecord(home, overrides = {}) {
  return {
    output_dir: join(home, 'Downloads'),
    filename_template: '%(title)s.%(ext)s',
    default_quality: '1080',
    default_container: 'mp4',
    default_audio_format: 'mp3',
    theme: 'system',
    language: 'zh-CN',
    speed_limit: null,
    proxy: null,
    cookies_from_browser: null,
    max_concurrent: 2,
    embed_metadata: false,
    embed_thumbnail: false,
    write_thumbnail: false,
    ytdlp_path: null,
    ffmpeg_path: null,
    ...overrides,
  };
}

// `count` finished downloads, newest last; every seventh one failed.
export function historyItems(count) {
  const items = [];
  for (let i = 0; i < count; ++i) {
    const failed = i % 7 === 3;
    items.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      url: `http://127.0.0.1:9/video/${i}`,
      title: `历史记录 ${i} · 一段已经下载完成的视频`,
      thumbnail: null,
      output_path: failed ? null : `/tmp/history-${i}.mp4`,
      status: failed ? 'failed' : 'completed',
      mode: '视频 · 1080p · MP4',
      created_at: 1_700_000_000 + i * 60,
      finished_at: 1_700_000_030 + i * 60,
    });
  }
  return items;
}

export function downloadRequest(home, overrides = {}) {
  return {
    url: 'http://127.0.0.1:9/live',
    title: null,
    thumbnail: null,
    mode: { kind: 'video', quality: 'best', container: 'mp4' },
    output_dir: join(home, 'Downloads'),
    filename_template: '%(title)s.%(ext)s',
    subtitles: { enabled: false, auto_generated: false, embed: false, languages: [] },
    embed_metadata: false,
    embed_thumbnail: false,
    write_thumbnail: false,
    speed_limit: null,
    proxy: null,
    cookies_from_browser: null,
    playlist_items: null,
    extra_args: [],
    ...overrides,
  };
}

// The token of an address `serveAddress` answered: it travels in the
// fragment, which the page keeps and the server never sees.
export function tokenOf(url) {
  return new URLSearchParams(url.hash.slice(1)).get('token');
}

// The address `tessaro --serve` prints once it listens, token included.
export function serveAddress(child) {
  return new Promise((ok, fail) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/.exec(out);
      if (match) ok(new URL(match[1]));
    });
    child.once('exit', (code) => fail(new Error(`tessaro ended early (${code})`)));
  });
}
