// Debian's Chromium driven over its DevTools socket with nothing but the
// protocol's own calls. A test driver such as Playwright switches on network
// reporting, which makes the browser copy every server-sent event to the
// driver and costs the page more than its own work does.
import { spawn } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// `onEvent(message, send)` hears every event the browser sends (after a
// domain such as Fetch has been enabled through `send`).
export async function startBrowser(profile, { windowSize = '1100,800', onEvent = () => undefined } = {}) {
  const child = spawn(
    '/usr/bin/chromium',
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      `--window-size=${windowSize}`,
      '--remote-debugging-port=0',
      `--user-data-dir=${profile}`,
      'about:blank',
    ],
    { stdio: 'ignore' },
  );
  let port;
  for (let i = 0; i < 200 && !port; ++i) {
    await sleep(100);
    port = (await readFile(join(profile, 'DevToolsActivePort'), 'utf8').catch(() => '')).split('\n')[0];
  }
  if (!port) throw new Error('chromium did not open its DevTools socket');
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const socket = new WebSocket(targets.find((t) => t.type === 'page').webSocketDebuggerUrl);
  await new Promise((ok, fail) => {
    socket.onopen = ok;
    socket.onerror = fail;
  });
  let next = 0;
  const waiting = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.method) {
      onEvent(message, send);
      return;
    }
    const answer = waiting.get(message.id);
    if (!answer) return;
    waiting.delete(message.id);
    if (message.error) answer.fail(new Error(message.error.message));
    else answer.ok(message.result);
  };
  const send = (method, params = {}) =>
    new Promise((ok, fail) => {
      const id = ++next;
      waiting.set(id, { ok, fail });
      socket.send(JSON.stringify({ id, method, params }));
    });
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.text);
    return result.value;
  };
  return {
    send,
    evaluate,
    screenshot: async (path) =>
      writeFile(path, Buffer.from((await send('Page.captureScreenshot', { format: 'png' })).data, 'base64')),
    goto: (url) => send('Page.navigate', { url }),
    reload: () => send('Page.reload'),
    async waitFor(expression, seconds = 30) {
      for (let i = 0; i < seconds * 10; ++i) {
        if (await evaluate(expression).catch(() => false)) return;
        await sleep(100);
      }
      throw new Error(`timed out waiting for ${expression}`);
    },
    close() {
      socket.close();
      child.kill('SIGTERM');
      return new Promise((ok) => child.once('exit', ok));
    },
  };
}

