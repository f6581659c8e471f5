/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The executable embeds every file of the output folder and serves it from its
// own origin, so names stay fixed: content hashes would only churn the
// generated C++ source without helping any cache.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    target: 'es2020',
    // The page's policy allows scripts only from its own origin; keeping the
    // preload helper out avoids any code that the policy might refuse.
    modulePreload: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
