import { useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';

function Harness({ onConfirm = vi.fn(), onCancel = vi.fn(), destructive = true }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        问一下
      </button>
      <ConfirmDialog
        open={open}
        message="确定清空全部历史？"
        confirmLabel="清空"
        cancelLabel="取消"
        destructive={destructive}
        onConfirm={() => {
          onConfirm();
          setOpen(false);
        }}
        onCancel={() => {
          onCancel();
          setOpen(false);
        }}
      />
    </>
  );
}

const open = () => {
  const opener = screen.getByRole('button', { name: '问一下' });
  opener.focus();
  fireEvent.click(opener);
  return screen.getByRole('alertdialog', { name: '确定清空全部历史？' });
};
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document, { key: 'Tab', shiftKey });

describe('ConfirmDialog', () => {
  it('is a modal alert named by its question, absent while closed', () => {
    render(<Harness />);
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(open()).toHaveAttribute('aria-modal', 'true');
  });

  it.each<[string, () => void]>([
    ['its cancel button', () => fireEvent.click(screen.getByRole('button', { name: '取消' }))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('confirm-backdrop'))],
  ])('declines through %s without confirming, and hands focus back', (_how, decline) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<Harness onConfirm={onConfirm} onCancel={onCancel} />);
    open();
    decline();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: '问一下' })).toHaveFocus();
  });

  it('confirms through its confirm button', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<Harness onConfirm={onConfirm} onCancel={onCancel} />);
    open();
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('starts a destructive question on the way out and keeps Tab inside', () => {
    render(<Harness />);
    open();
    const cancel = screen.getByRole('button', { name: '取消' });
    const confirm = screen.getByRole('button', { name: '清空' });
    expect(cancel).toHaveFocus();
    tab();
    expect(confirm).toHaveFocus();
    tab();
    expect(cancel).toHaveFocus();
    tab(true);
    expect(confirm).toHaveFocus();

    // Focus that got out (a click elsewhere) comes back with the next Tab.
    screen.getByRole('button', { name: '问一下' }).focus();
    tab();
    expect(cancel).toHaveFocus();
  });

  it('starts a harmless question on its confirm button', () => {
    render(<Harness destructive={false} />);
    open();
    expect(screen.getByRole('button', { name: '清空' })).toHaveFocus();
  });
});
