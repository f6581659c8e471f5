import { createRef } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Button } from './Button';

describe('Button', () => {
  it('passes attributes, handlers and its ref through to the element', () => {
    const onClick = vi.fn();
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} aria-label="开始下载" title="下载" className="w-full" onClick={onClick}>
        下载
      </Button>,
    );
    const button = screen.getByRole('button', { name: '开始下载' });
    expect(button).toHaveAttribute('title', '下载');
    expect(button).toHaveClass('w-full');
    expect(ref.current).toBe(button);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    [undefined, 'button', 0],
    ['submit', 'submit', 1],
  ] as const)('type %s is %s and submits a surrounding form %i times', (type, expected, submits) => {
    const onSubmit = vi.fn((event: { preventDefault: () => void }) => event.preventDefault());
    render(
      <form onSubmit={onSubmit}>
        <Button type={type}>保存</Button>
      </form>,
    );
    const button = screen.getByRole('button', { name: '保存' });
    expect(button).toHaveAttribute('type', expected);
    fireEvent.click(button);
    expect(onSubmit).toHaveBeenCalledTimes(submits);
  });

  it('does not answer clicks while disabled', () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        下载中…
      </Button>,
    );
    const button = screen.getByRole('button', { name: '下载中…' });
    expect(button).toBeDisabled();
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});
