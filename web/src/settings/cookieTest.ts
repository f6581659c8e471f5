// The cookie test behind the panel's "测试" button: asks the backend how many
// cookies yt-dlp can read from the chosen browser and turns the answer into
// the line shown under the drop-down.
import { errorText } from '../lib/format';

export type CookieTestPhase = 'idle' | 'loading' | 'ok' | 'err';

export interface CookieTestState {
  state: CookieTestPhase;
  msg: string;
}

export const COOKIE_TEST_IDLE: CookieTestState = { state: 'idle', msg: '' };

export type TestCookies = (browser: string) => Promise<number>;

// Reports "loading" before the backend is asked and the outcome once it
// answers; the browser's value appears in the message as stored (e.g. chrome).
export async function runCookieTest(
  browser: string | null,
  testCookies: TestCookies,
  report: (state: CookieTestState) => void,
): Promise<void> {
  if (!browser) {
    report({ state: 'err', msg: '请先选择浏览器' });
    return;
  }
  report({ state: 'loading', msg: '' });
  try {
    const count = await testCookies(browser);
    report({ state: 'ok', msg: `从 ${browser} 读取到 ${count} 条 Cookie` });
  } catch (error) {
    report({ state: 'err', msg: errorText(error) });
  }
}
