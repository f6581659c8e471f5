import { defineConfig } from 'vitest/config';

// The end-to-end tests drive the real executable and Debian's Chromium, so
// they run in Node, one file at a time: two browsers and two backends at once
// would only fight over the machine's two cores. The unit tests' config
// (vite.config.ts) looks only under src/ and never picks these up.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
  },
});
