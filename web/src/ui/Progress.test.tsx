import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Progress } from './Progress';

function fill(): HTMLElement {
  return screen.getByRole('progressbar').firstElementChild as HTMLElement;
}

describe('Progress', () => {
  // The fill is as wide as the track and slid left by what is missing.
  it.each([
    [150, 'translateX(0%)', '100'],
    [100, 'translateX(0%)', '100'],
    [42.5, 'translateX(-57.5%)', '43'],
    [0, 'translateX(-100%)', '0'],
    [-20, 'translateX(-100%)', '0'],
    [null, 'translateX(-100%)', '0'],
    [Number.NaN, 'translateX(-100%)', '0'],
  ])('value %s shows the fill at %s', (value, transform, announced) => {
    render(<Progress value={value} />);
    expect(fill().style.transform).toBe(transform);
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', announced);
  });

  it('runs the travelling bar instead of a fill when indeterminate', () => {
    render(<Progress value={70} indeterminate />);
    const bar = screen.getByRole('progressbar');
    expect(bar).not.toHaveAttribute('aria-valuenow');
    expect(fill()).toHaveClass('indeterminate-bar');
    expect(fill().style.transform).toBe('');
  });

  // A bar beyond the few that may move keeps its fill, colours and value.
  it.each([false, true])('an undecorated bar (indeterminate: %s) is marked still and keeps its fill', (indeterminate) => {
    render(<Progress value={40} indeterminate={indeterminate} decorated={false} />);
    const bar = screen.getByRole('progressbar');
    expect(bar).toHaveClass('progress-still');
    expect(fill()).toHaveClass(indeterminate ? 'indeterminate-bar' : 'progress-shine');
    expect(fill()).toHaveClass('bg-gradient-amber');
  });

  it('a decorated bar is not marked still', () => {
    render(<Progress value={40} />);
    expect(screen.getByRole('progressbar')).not.toHaveClass('progress-still');
  });
});
