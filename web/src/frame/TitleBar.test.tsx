import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { LINUX, MAC } from '../lib/platform';
import { TitleBar } from './TitleBar';

describe('TitleBar', () => {
  it.each([
    ['macOS', MAC, true],
    ['Linux', LINUX, false],
  ])('on %s keeps the overlay form only where the window buttons lie over the page', (_name, words, overlay) => {
    const { container } = render(<TitleBar onOpenSettings={() => undefined} platform={words} />);
    const strip = screen.getByRole('banner');
    const gear = screen.getByRole('button', { name: '打开设置' });

    expect(strip).toHaveTextContent('Tessaro下载器');
    expect(strip.classList.contains('titlebar-drag')).toBe(overlay);
    expect(strip.classList.contains('pl-[80px]')).toBe(overlay);
    // Without a drag region nothing needs exempting either.
    expect(gear.classList.contains('titlebar-no-drag')).toBe(overlay);
    expect(container.querySelectorAll('.titlebar-drag')).toHaveLength(overlay ? 1 : 0);
  });

  it('opens the settings from the gear', () => {
    const onOpenSettings = vi.fn();
    render(<TitleBar onOpenSettings={onOpenSettings} platform={LINUX} />);
    fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });
});
