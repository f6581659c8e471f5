// The Chromium suites' one shared set-up, as a vitest fixture: a browser per
// test file, and per test the backends it starts and the pages it opens, all
// taken down after it. A suite imports `it` from here instead of from vitest
// and reads the running test's `app` in a `beforeEach`.
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { expect, it as base } from 'vitest';
import { startBackend, type Backend, type BackendOptions } from './backend';
import { launchBrowser, watchPageProblems } from './browser';

export interface App {
  readonly browser: Browser;
  // The page's uncaught exceptions and console errors in this test (see
  // watchPageProblems); a test expects none at its end.
  readonly problems: string[];
  // Starts a backend (startBackend); whatever is still running after the test
  // is stopped then, and must end with status 0.
  start(options?: BackendOptions): Promise<Backend>;
  // Stops a backend in the middle of a test, e.g. to start again on its data;
  // it must end with status 0.
  stop(backend: Backend): Promise<void>;
  // A fresh browser context, closed after the test.
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>;
  // A page whose problems go to `problems`, in `context` or else in a fresh
  // context of its own; `expected` names console errors to leave out for the
  // moment.
  newPage(context?: BrowserContext, expected?: () => RegExp | null): Promise<Page>;
  // Runs after the test once its pages are closed and its backends have
  // stopped, e.g. to remove a data folder a backend was using.
  afterStop(cleanUp: () => Promise<unknown>): void;
}

async function stopped(backend: Backend): Promise<void> {
  // The open event stream must not keep a SIGTERM from ending the server
  // cleanly. Its stderr is read after the stop, which is when a fault in
  // quitting would speak.
  const code = await backend.stop();
  expect(code, `tessaro --serve stderr:\n${backend.stderr()}`).toBe(0);
}

export const it = base.extend<{ browser: Browser; app: App }>({
  browser: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const browser = await launchBrowser();
      try {
        await use(browser);
      } finally {
        await browser.close();
      }
    },
    { scope: 'file' },
  ],
  app: [
    async ({ browser }, use) => {
      const backends = new Set<Backend>();
      const contexts: BrowserContext[] = [];
      const cleanUps: (() => Promise<unknown>)[] = [];
      const problems: string[] = [];
      const app: App = {
        browser,
        problems,
        async start(options) {
          const backend = await startBackend(options);
          backends.add(backend);
          return backend;
        },
        async stop(backend) {
          backends.delete(backend);
          await stopped(backend);
        },
        async newContext(options) {
          const context = await browser.newContext(options);
          contexts.push(context);
          return context;
        },
        async newPage(context, expected) {
          const page = await (context ?? (await app.newContext())).newPage();
          watchPageProblems(page, problems, expected);
          return page;
        },
        afterStop(cleanUp) {
          cleanUps.push(cleanUp);
        },
      };
      await use(app);
      // Every step runs even when one before it failed; the first failure is
      // the one reported.
      const failures: unknown[] = [];
      const step = async (work: () => Promise<unknown>) => {
        try {
          await work();
        } catch (e) {
          failures.push(e);
        }
      };
      for (const context of contexts) await step(() => context.close());
      for (const backend of backends) await step(() => stopped(backend));
      for (const cleanUp of cleanUps) await step(cleanUp);
      if (failures.length > 0) throw failures[0];
    },
    { auto: true },
  ],
});
