// Debian's Chromium driven through playwright-core, and a watch on what the
// page reports as broken.
import { chromium, type Browser, type ConsoleMessage, type Page } from 'playwright-core';

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}

// Adds the page's uncaught exceptions and console errors to `into`, for a test
// to expect none at its end. A refused request also shows as a console error
// ("Failed to load resource"); the tests check those by their answers, so they
// are left out, as is whatever `expected` names for the moment.
export function watchPageProblems(page: Page, into: string[], expected: () => RegExp | null = () => null): void {
  page.on('console', (m: ConsoleMessage) => {
    if (m.type() !== 'error' || m.text().startsWith('Failed to load resource')) return;
    if (expected()?.test(m.text())) return;
    into.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => into.push(`page: ${e.message}`));
}
