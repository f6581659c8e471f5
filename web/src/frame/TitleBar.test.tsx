import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { LINUX, MAC } from '../lib/platform';
import { TitleBar } from './TitleBar';

describe('TitleBar', () => {
  // Where the strip stays clear of macOS's window buttons and moves the window
  // is a matter of layout and of the real browser's styles, so the browser
  // mode's end-to-end test checks it (e2e/browser.test.ts, the title bar).
  it.each([
    ['macOS', MAC],
    ['Linux', LINUX],
  ])('on %s shows the name and the settings gear in the one banner', (_name, words) => {
    render(<TitleBar onOpenSettings={() => undefined} platform={words} />);
    const strip = screen.getByRole('banner');
    expect(strip).toHaveTextContent('Tessaro下载器');
    expect(screen.getByRole('button', { name: '打开设置' }).closest('header')).toBe(strip);
  });

  it('opens the settings from the gear', () => {
    const onOpenSettings = vi.fn();
    render(<TitleBar onOpenSettings={onOpenSettings} platform={LINUX} />);
    fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });
});
