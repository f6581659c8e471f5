import { useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Drawer } from './Drawer';

function Counter() {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount((c) => c + 1)}>
      {`已点 ${count} 次`}
    </button>
  );
}

function Harness({ onClose = () => undefined }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <Drawer
        open={open}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        title="偏好设置"
      >
        <Counter />
      </Drawer>
    </>
  );
}

const pressEscape = () => fireEvent.keyDown(document, { key: 'Escape' });

describe('Drawer', () => {
  it('is hidden and inert while closed, a labelled modal dialog while open', () => {
    render(<Harness />);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    const hidden = screen.getByRole('dialog', { hidden: true });
    expect(hidden.closest('[inert]')).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '打开' }));
    const dialog = screen.getByRole('dialog', { name: '偏好设置' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog.closest('[inert]')).toBeNull();
  });

  it('answers Escape only while open', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    pressEscape();
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: '打开' }));
    pressEscape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    pressEscape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes from the backdrop but not from a click inside the panel', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: '打开' }));

    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByTestId('drawer-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('makes its content when first opened and keeps it, hidden, once closed', () => {
    render(<Harness />);
    const content = () => screen.queryByRole('button', { name: /已点/, hidden: true });
    expect(content()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '打开' }));
    expect(content()).toBeVisible();

    pressEscape();
    expect(content()).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /已点/ })).toBeNull();
  });

  it('keeps its content, state and all, across closing and reopening', () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: '打开' }));
    fireEvent.click(screen.getByRole('button', { name: '已点 0 次' }));
    fireEvent.click(screen.getByRole('button', { name: '已点 1 次' }));
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));

    fireEvent.click(screen.getByRole('button', { name: '打开' }));
    expect(screen.getByRole('button', { name: '已点 2 次' })).toBeInTheDocument();
  });

  it('takes focus when it opens and hands it back to the opener when it closes', () => {
    render(<Harness />);
    const opener = screen.getByRole('button', { name: '打开' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole('dialog')).toHaveFocus();

    pressEscape();
    expect(opener).toHaveFocus();
  });
});
