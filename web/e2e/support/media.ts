// The loopback test media and the media server that yt-dlp downloads from.
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FIXTURES, run, startFixtureServer } from './children';

// Makes the loopback test media (tests/fixtures/make_media.sh: clip.mp4,
// dash/manifest.mpd, hls/index.m3u8) in a new temporary folder, plus, when
// asked, long.mp4: the same kind of clip lasting `longSeconds`, big enough
// that a throttled download of it can be caught in the middle.
export async function makeMedia(longSeconds?: number): Promise<string> {
  const dir = await mkdtemp(join(tmpdir(), 'tessaro-e2e-media-'));
  await run('bash', [join(FIXTURES, 'make_media.sh'), dir]);
  if (longSeconds) {
    const sources = [
      '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=15:duration=${longSeconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${longSeconds}`,
    ];
    await run('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...sources,
      '-map', '0:v', '-map', '1:a', '-c:v', 'libx264', '-preset', 'ultrafast',
      '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart',
      join(dir, 'long.mp4'),
    ]);
  }
  return dir;
}

export interface MediaServer {
  // http://127.0.0.1:PORT, without a trailing slash.
  origin: string;
  port: number;
  // The folder it serves: a copy of the media that the test may change.
  root: string;
  // Body bytes sent so far for each path, over every request together.
  served(): Promise<Record<string, number>>;
  stop(): Promise<void>;
}

// Serves a private copy of `media` with tests/fixtures/media_server.py on
// loopback, optionally throttled to `throttle` bytes per second.
export async function startMediaServer(
  media: string,
  options: { throttle?: number } = {},
): Promise<MediaServer> {
  const root = await mkdtemp(join(tmpdir(), 'tessaro-e2e-served-'));
  await cp(media, root, { recursive: true });
  const args = [root];
  if (options.throttle) args.push('--throttle', String(options.throttle));
  const server = await startFixtureServer('media_server.py', args, () =>
    rm(root, { recursive: true, force: true }),
  );
  const origin = `http://127.0.0.1:${server.port}`;
  return {
    origin,
    port: server.port,
    root,
    served: async () => (await (await fetch(`${origin}/_served`)).json()) as Record<string, number>,
    stop: server.stop,
  };
}
