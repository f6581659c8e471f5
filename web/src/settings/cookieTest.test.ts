import { describe, expect, it, vi } from 'vitest';
import { runCookieTest, type CookieTestState, type TestCookies } from './cookieTest';

async function run(browser: string | null, testCookies: TestCookies) {
  const reported: CookieTestState[] = [];
  await runCookieTest(browser, testCookies, (state) => reported.push(state));
  return reported;
}

const loading: CookieTestState = { state: 'loading', msg: '' };

describe('runCookieTest', () => {
  it.each([
    ['a count', () => Promise.resolve(42), { state: 'ok', msg: '从 chrome 读取到 42 条 Cookie' }],
    ['no cookies', () => Promise.resolve(0), { state: 'ok', msg: '从 chrome 读取到 0 条 Cookie' }],
    [
      'the backend message',
      () => Promise.reject('读取 Cookie 失败: 找不到浏览器'),
      { state: 'err', msg: '读取 Cookie 失败: 找不到浏览器' },
    ],
    ['an Error', () => Promise.reject(new Error('连接断开')), { state: 'err', msg: '连接断开' }],
    ['something else', () => Promise.reject(404), { state: 'err', msg: '404' }],
  ] as const)('reports loading, then %s', async (_what, answer, outcome) => {
    const testCookies = vi.fn<TestCookies>(answer);
    expect(await run('chrome', testCookies)).toEqual([loading, outcome]);
    expect(testCookies).toHaveBeenCalledExactlyOnceWith('chrome');
  });

  it.each([null, ''])('asks for a browser first when the choice is %j', async (browser) => {
    const testCookies = vi.fn<TestCookies>();
    expect(await run(browser, testCookies)).toEqual([{ state: 'err', msg: '请先选择浏览器' }]);
    expect(testCookies).not.toHaveBeenCalled();
  });
});
