import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Switch } from './Switch';

describe('Switch', () => {
  it.each([
    [false, true],
    [true, false],
  ])('checked %s reports %s when pressed', (checked, reported) => {
    const onCheckedChange = vi.fn();
    render(<Switch checked={checked} onCheckedChange={onCheckedChange} aria-label="嵌入封面" />);
    const control = screen.getByRole('switch', { name: '嵌入封面' });
    expect(control).toHaveAttribute('aria-checked', String(checked));

    fireEvent.click(control);
    expect(onCheckedChange).toHaveBeenCalledExactlyOnceWith(reported);
  });

  it('reports nothing while disabled', () => {
    const onCheckedChange = vi.fn();
    render(<Switch checked={false} onCheckedChange={onCheckedChange} disabled aria-label="嵌入封面" />);
    fireEvent.click(screen.getByRole('switch', { name: '嵌入封面' }));
    expect(onCheckedChange).not.toHaveBeenCalled();
  });
});
