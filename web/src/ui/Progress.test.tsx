import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Progress } from './Progress';

function fill(): HTMLElement {
  return screen.getByRole('progressbar').firstElementChild as HTMLElement;
}

describe('Progress', () => {
  it.each([
    [150, '100%', '100'],
    [100, '100%', '100'],
    [42.5, '42.5%', '43'],
    [0, '0%', '0'],
    [-20, '0%', '0'],
    [null, '0%', '0'],
    [Number.NaN, '0%', '0'],
  ])('value %s fills %s of the track', (value, width, announced) => {
    render(<Progress value={value} />);
    expect(fill().style.width).toBe(width);
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', announced);
  });

  it('runs the travelling bar instead of a fill when indeterminate', () => {
    render(<Progress value={70} indeterminate />);
    const bar = screen.getByRole('progressbar');
    expect(bar).not.toHaveAttribute('aria-valuenow');
    expect(fill()).toHaveClass('indeterminate-bar');
    expect(fill().style.width).toBe('');
  });
});
