import { describe, expect, it } from 'vitest';
import { autoUpdateOn, needsRuntime, runtimeLabel } from './tools';

describe('needsRuntime', () => {
  it.each<[string | null | undefined, boolean]>([
    ['YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno 后重试。', true],
    ['无法获取该格式。\nYouTube 需要 JavaScript 运行时才能解析视频', true],
    ['视频不存在或已被删除（HTTP 404）。', false],
    ['javascript 运行时', false],
    ['JavaScript runtime', false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('%j: %s', (error, expected) => {
    expect(needsRuntime(error)).toBe(expected);
  });
});

it.each([
  [{ name: 'deno', version: '2.9.6', path: '/x/deno' }, 'deno 2.9.6'],
  [{ name: 'node', version: '22.11.0', path: '/usr/bin/node' }, 'node 22.11.0'],
])('names %j as %s', (runtime, label) => {
  expect(runtimeLabel(runtime)).toBe(label);
});

it.each<[{ auto_update_tools?: boolean } | null, boolean]>([
  [{ auto_update_tools: true }, true],
  [{ auto_update_tools: false }, false],
  [{}, true],
  [null, true],
])('automatic updates for %j: %s', (settings, on) => {
  expect(autoUpdateOn(settings)).toBe(on);
});
