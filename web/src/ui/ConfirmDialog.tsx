import { useEffect, useId, useRef } from 'react';
import { createPortal } from 'react-dom';
import { Button } from './Button';

export interface ConfirmDialogProps {
  open: boolean;
  // The question; it also names the dialog for assistive technology.
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  // A destructive question gets a red confirm button and starts with the
  // focus on the way out, so a stray Enter does not destroy anything.
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

// A modal yes/no question inside the page. It is rendered into the body so
// that no transformed ancestor (an entrance animation) can pin it to a part
// of the page instead of the window.
export function ConfirmDialog({
  open,
  message,
  confirmLabel = '确定',
  cancelLabel = '取消',
  destructive = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const messageId = useId();

  // Read in the key handler rather than bound into it, so a caller passing a
  // new function on every render does not re-register the listener.
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;

  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (destructive ? cancelRef : confirmRef).current?.focus({ preventScroll: true });

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCancelRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      // Tab and Shift+Tab go round the dialog's own controls; focus that
      // somehow left the dialog is brought back by the next Tab.
      const panel = panelRef.current;
      if (!panel) return;
      const items = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) return;
      const index = items.indexOf(document.activeElement as HTMLElement);
      const step = event.shiftKey ? -1 : 1;
      const next = index < 0 ? (event.shiftKey ? items.length - 1 : 0) : (index + step + items.length) % items.length;
      event.preventDefault();
      items[next]!.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [open, destructive]);

  if (!open) return null;

  return createPortal(
    <div className="fixed inset-0 z-[60] flex items-center justify-center p-6">
      {/* A pointer target only: the cancel button is the accessible way out. */}
      <div
        aria-hidden="true"
        data-testid="confirm-backdrop"
        onClick={onCancel}
        className="absolute inset-0 bg-black/20 backdrop-blur-[2px]"
      />
      <div
        ref={panelRef}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={messageId}
        className="animate-fade-in lume relative w-full max-w-[340px] rounded-lg border border-card-border bg-card p-5 shadow-[0_24px_64px_-12px_rgba(0,0,0,0.3)]"
      >
        <p id={messageId} className="break-words text-[14px] font-semibold leading-relaxed text-foreground">
          {message}
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button ref={cancelRef} variant="outline" size="sm" onClick={onCancel}>
            {cancelLabel}
          </Button>
          <Button ref={confirmRef} variant={destructive ? 'destructive' : 'default'} size="sm" onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
