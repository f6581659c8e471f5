// Downloads end to end in browser mode: the real executable runs Debian's
// yt-dlp and ffmpeg against the loopback media server, and everything is
// checked where the page would see it (the bridge's answers and events) and
// where the user would (the files on disk).
import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type {
  DownloadMode,
  DownloadRequest,
  DownloadTask,
  HistoryItem,
  ProgressUpdate,
} from '../src/lib/types';
import {
  callCommand,
  listenEvents,
  makeMedia,
  startBackend,
  startMediaServer,
  type Backend,
  type EventListener,
  type MediaServer,
  type ServerEvent,
  leftoverTools,
  toolProcesses,
} from './support';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ENDED = ['completed', 'failed', 'cancelled'];
// yt-dlp's own progress line, e.g. "[download]  40.6% of   76.32KiB at ...".
const PROGRESS_LINE = /^\[download\]\s+([\d.]+)% of/;

// Long enough that a download throttled to this rate takes well over ten
// seconds, so a cancel lands in the middle of it.
const LONG_SECONDS = 40;
const THROTTLE = 100 * 1024;

let media: string;
// What the running test started, stopped again after it whatever happened.
let backend: Backend | null = null;
let server: MediaServer | null = null;
let listener: EventListener | null = null;

beforeAll(async () => {
  media = await makeMedia(LONG_SECONDS);
});

afterAll(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

afterEach(async () => {
  listener?.close();
  listener = null;
  await server?.stop();
  server = null;
  if (!backend) return;
  const stopping = backend;
  backend = null;
  const stderr = stopping.stderr();
  expect(await stopping.stop(), `tessaro --serve stderr:\n${stderr}`).toBe(0);
});

interface Started {
  backend: Backend;
  server: MediaServer;
  events: EventListener;
  downloads: string;
}

// A backend with a HOME of its own, a media server on a copy of the media,
// and a listener that is in place before anything is downloaded.
async function setUp(options: { throttle?: number } = {}): Promise<Started> {
  backend = await startBackend();
  server = await startMediaServer(media, options);
  listener = await listenEvents(backend);
  return {
    backend,
    server,
    events: listener,
    downloads: join(backend.home, 'Downloads', 'Tessaro'),
  };
}

function request(url: string, outputDir: string, mode: DownloadMode): DownloadRequest {
  return {
    url,
    title: null,
    thumbnail: null,
    mode,
    output_dir: outputDir,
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
  };
}

const VIDEO_BEST_MP4: DownloadMode = { kind: 'video', quality: 'best', container: 'mp4' };

async function startDownload(backend: Backend, req: DownloadRequest): Promise<string> {
  const answer = await callCommand(backend, 'start_download', { request: req });
  expect(answer.status, JSON.stringify(answer.body)).toBe(200);
  expect(answer.body).toMatch(UUID_V4);
  return answer.body as string;
}

function progressOf(events: ServerEvent[], id: string): ProgressUpdate[] {
  return events
    .filter((e) => e.name === 'download://progress')
    .map((e) => e.data as ProgressUpdate)
    .filter((u) => u.task_id === id);
}

function isProgress(id: string, match: (u: ProgressUpdate) => boolean) {
  return (e: ServerEvent) =>
    e.name === 'download://progress' &&
    (e.data as ProgressUpdate).task_id === id &&
    match(e.data as ProgressUpdate);
}

// The task's last event. Completed and failed are set only when the job
// ends, so the first event with either is the last; cancelled is set by the
// cancel command already, and output lines still in the pipe may go out with
// it before the job's own last event, which alone carries no message.
async function finalEvent(events: EventListener, id: string): Promise<ProgressUpdate> {
  const last = await events.waitFor(
    isProgress(
      id,
      (u) => ENDED.includes(u.status) && (u.status !== 'cancelled' || u.message === null),
    ),
    `ending task ${id}`,
  );
  return last.data as ProgressUpdate;
}

async function taskOf(backend: Backend, id: string): Promise<DownloadTask> {
  const answer = await callCommand(backend, 'list_tasks');
  expect(answer.status).toBe(200);
  const task = (answer.body as DownloadTask[]).find((t) => t.id === id);
  expect(task, `task ${id} in ${JSON.stringify(answer.body)}`).toBeDefined();
  return task!;
}

// The history as the page gets it, after checking that the file on disk comes
// to say the same: it follows a download's last event rather than holding it up.
async function historyOf(backend: Backend): Promise<HistoryItem[]> {
  const answer = await callCommand(backend, 'get_history');
  expect(answer.status).toBe(200);
  await expect
    .poll(async () => JSON.parse(await readFile(backend.historyPath, 'utf8')) as HistoryItem[])
    .toEqual(answer.body);
  return answer.body as HistoryItem[];
}

interface Stream {
  codec_type: string;
  codec_name: string;
}

async function streamsOf(path: string): Promise<Stream[]> {
  const { stdout } = await promisify(execFile)('ffprobe', [
    '-v', 'error', '-show_entries', 'stream=codec_type,codec_name', '-of', 'json', path,
  ]);
  return (JSON.parse(stdout) as { streams: Stream[] }).streams;
}

describe('downloads in browser mode', { timeout: 120_000 }, () => {
  it('downloads a plain mp4 and reports it from the first event to the history', async () => {
    const { backend, server, events, downloads } = await setUp();
    const url = `${server.origin}/clip.mp4`;
    const id = await startDownload(backend, {
      ...request(url, downloads, VIDEO_BEST_MP4),
      title: '测试片段',
    });

    const last = await finalEvent(events, id);
    expect(last).toMatchObject({ status: 'completed', percent: 100, message: null });

    const updates = progressOf(events.events, id);
    expect(updates[0]).toMatchObject({ status: 'running', message: '开始下载', percent: 0 });
    expect(updates.at(-1)).toEqual(last);
    // Each progress line's percentage reaches the page as the event's percent,
    // and some of them fall between start and end.
    const lines = updates.filter((u) => PROGRESS_LINE.test(u.message ?? ''));
    expect(lines.length, JSON.stringify(updates)).toBeGreaterThan(0);
    for (const u of lines) expect(u.percent).toBe(Number(PROGRESS_LINE.exec(u.message!)![1]));
    expect(lines.some((u) => u.percent! > 0 && u.percent! < 100)).toBe(true);
    const percents = updates.map((u) => u.percent!);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));

    const task = await taskOf(backend, id);
    expect(task).toMatchObject({ url, title: '测试片段', status: 'completed', progress: 100 });
    expect(task.error).toBeNull();
    expect(task.output_path).toBe(join(downloads, 'clip.mp4'));
    // Nothing was merged or converted: the file is the one that was served.
    expect(readFileSync(task.output_path!)).toEqual(readFileSync(join(server.root, 'clip.mp4')));

    expect(await historyOf(backend)).toEqual([
      {
        id,
        url,
        title: '测试片段',
        thumbnail: null,
        output_path: task.output_path,
        status: 'completed',
        mode: '视频 · best · mp4',
        created_at: task.created_at,
        finished_at: task.finished_at,
      },
    ]);
  });

  it('merges the separate video and audio of a DASH manifest', async () => {
    const { backend, server, events, downloads } = await setUp();
    const id = await startDownload(backend, {
      ...request(`${server.origin}/dash/manifest.mpd`, downloads, VIDEO_BEST_MP4),
      embed_metadata: true,
    });

    const last = await finalEvent(events, id);
    expect(last, backend.stderr()).toMatchObject({ status: 'completed', message: null });
    const updates = progressOf(events.events, id);
    const firstPost = updates.findIndex((u) => u.status === 'postprocessing');
    expect(firstPost, JSON.stringify(updates)).toBeGreaterThan(0);
    expect(updates[firstPost]!.message).toMatch(/^\[Merger\]/);
    // Once merging, a later output line does not bring the task back to running.
    expect(updates.slice(firstPost, -1).every((u) => u.status === 'postprocessing')).toBe(true);

    const task = await taskOf(backend, id);
    expect(task.status).toBe('completed');
    expect(task.output_path).toMatch(/\.mp4$/);
    expect(task.output_path!.startsWith(`${downloads}/`)).toBe(true);
    expect(existsSync(task.output_path!)).toBe(true);
    const kinds = (await streamsOf(task.output_path!)).map((s) => s.codec_type).sort();
    expect(kinds).toEqual(['audio', 'video']);
    // The separate parts are gone once merged.
    expect(readdirSync(downloads)).toEqual([task.output_path!.slice(downloads.length + 1)]);
  });

  it('extracts the audio of a clip into a real mp3', async () => {
    const { backend, server, events, downloads } = await setUp();
    const id = await startDownload(
      backend,
      request(`${server.origin}/clip.mp4`, downloads, { kind: 'audio', format: 'mp3', quality: '0' }),
    );

    const last = await finalEvent(events, id);
    expect(last, backend.stderr()).toMatchObject({ status: 'completed', message: null });
    const task = await taskOf(backend, id);
    expect(task.output_path).toBe(join(downloads, 'clip.mp3'));
    expect(existsSync(task.output_path!)).toBe(true);
    expect(await streamsOf(task.output_path!)).toEqual([
      { codec_type: 'audio', codec_name: 'mp3' },
    ]);
    const [item] = await historyOf(backend);
    expect(item).toMatchObject({ id, status: 'completed', mode: '音频 · mp3' });
  });

  it('fails a missing file with the 404 message and records it', async () => {
    const { backend, server, events, downloads } = await setUp();
    const url = `${server.origin}/missing.mp4`;
    const id = await startDownload(backend, request(url, downloads, VIDEO_BEST_MP4));

    const last = await finalEvent(events, id);
    expect(last).toMatchObject({ status: 'failed', message: '视频不存在或已被删除（HTTP 404）。' });
    const task = await taskOf(backend, id);
    expect(task).toMatchObject({
      status: 'failed',
      error: '视频不存在或已被删除（HTTP 404）。',
      output_path: null,
    });
    expect(task.finished_at).not.toBeNull();
    expect(readdirSync(downloads)).toEqual([]);
    const history = await historyOf(backend);
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ id, url, title: url, status: 'failed', output_path: null });
  });

  it('cancels a running download and leaves no yt-dlp or ffmpeg behind', async () => {
    const { backend, server, events, downloads } = await setUp({ throttle: THROTTLE });
    const id = await startDownload(
      backend,
      request(`${server.origin}/long.mp4`, downloads, VIDEO_BEST_MP4),
    );
    const marks = [backend.home, `127.0.0.1:${server.port}`];

    await events.waitFor(
      isProgress(id, (u) => u.status === 'running' && PROGRESS_LINE.test(u.message ?? '')),
      `with download progress for ${id}`,
    );
    // yt-dlp is at work now, so there is something to stop.
    expect(toolProcesses(marks)).not.toEqual([]);

    const cancelled = await callCommand(backend, 'cancel_download', { taskId: id });
    expect(cancelled).toEqual({ status: 200, body: null });

    const last = await finalEvent(events, id);
    expect(last.status).toBe('cancelled');
    expect(last.percent!).toBeLessThan(100);
    expect(await leftoverTools(marks)).toEqual([]);

    const task = await taskOf(backend, id);
    expect(task).toMatchObject({ status: 'cancelled', error: null });
    expect(task.finished_at).not.toBeNull();
    expect(existsSync(join(downloads, 'long.mp4'))).toBe(false);
    const [item] = await historyOf(backend);
    expect(item).toMatchObject({ id, status: 'cancelled', mode: '视频 · best · mp4' });
  });
});
