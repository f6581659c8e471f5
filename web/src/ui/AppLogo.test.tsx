import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AppLogo } from './AppLogo';

// The logo is hidden from assistive technology, so it is found by its tag.
describe('AppLogo', () => {
  it('gives two sizes on one page gradients of their own', () => {
    const { container } = render(
      <>
        <AppLogo size={18} />
        <AppLogo size={32} />
      </>,
    );
    const logos = [...container.querySelectorAll('svg')];
    expect(logos).toHaveLength(2);

    const ids = logos.map((svg) => {
      const gradient = svg.querySelector('linearGradient')!;
      // Each outline must point at the gradient defined in its own logo.
      expect(svg.querySelector('path')).toHaveAttribute('fill', `url(#${gradient.id})`);
      return gradient.id;
    });
    expect(new Set(ids).size).toBe(2);
    expect(document.querySelectorAll(`[id="${ids[0]}"]`)).toHaveLength(1);
    expect(logos.map((svg) => svg.getAttribute('width'))).toEqual(['18', '32']);
  });

  it('is hidden from assistive technology', () => {
    const { container } = render(<AppLogo />);
    expect(container.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
  });
});
