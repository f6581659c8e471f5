import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { cn } from './cn';

export interface DrawerProps {
  open: boolean;
  onClose: () => void;
  title?: string;
  // The page has one drawer and it comes in from the right; the prop names the
  // edge so that a caller reads as what it shows.
  side?: 'right';
  width?: number;
  children?: ReactNode;
}

// A panel that slides in over the page. Its content is made when it first
// opens, not before: a drawer nobody has opened would otherwise hold a whole
// form's elements, layout and script objects for nothing. From then on the
// content stays mounted while it is closed, so whatever it holds (a working
// copy of a form, a scroll position) is still there when it opens again;
// closing only hides it from sight, from the pointer and from assistive
// technology.
export function Drawer({ open, onClose, title, width = 460, children }: DrawerProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);

  // Read in the key handler rather than bound into it, so a caller that passes
  // a new function on every render does not re-register the listener.
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  // React 18 does not know the `inert` attribute, so it is set by hand; it has
  // to be in place before the first paint, or the closed drawer's controls
  // could take focus for a frame.
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    if (open) root.removeAttribute('inert');
    else root.setAttribute('inert', '');
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) {
        event.preventDefault();
        onCloseRef.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  // Focus goes into the panel so the keyboard continues where the user now
  // looks, and back to whatever opened it once it closes.
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panelRef.current?.focus({ preventScroll: true });
    return () => {
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [open]);

  return (
    <div
      ref={rootRef}
      aria-hidden={open ? undefined : true}
      // Hidden only once the slide has finished, so the closed panel's shadow
      // does not show at the window's edge.
      className={cn(
        'fixed inset-0 z-50 transition-[visibility] duration-300',
        open ? 'visible' : 'pointer-events-none invisible',
      )}
    >
      {/* A pointer target only: the close button is the accessible way out.
          The blur is asked for only while open: a backdrop filter makes the
          compositor keep a layer for it, even under a hidden drawer. */}
      <div
        aria-hidden="true"
        data-testid="drawer-backdrop"
        onClick={onClose}
        className={cn(
          'absolute inset-0 bg-black/20 transition-opacity duration-300 ease-out',
          open ? 'opacity-100 backdrop-blur-[2px]' : 'opacity-0',
        )}
      />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal={open ? true : undefined}
        aria-labelledby={title ? titleId : undefined}
        tabIndex={-1}
        style={{ width, maxWidth: '100vw' }}
        className={cn(
          'absolute inset-y-0 right-0 flex flex-col border-l border-card-border bg-card outline-none',
          'shadow-[-16px_0_48px_rgba(0,0,0,0.14)] transition-transform duration-300 ease-out',
          open ? 'translate-x-0' : 'translate-x-full',
        )}
      >
        {title && (
          <header className="flex h-14 shrink-0 items-center justify-between border-b border-card-border pl-5 pr-3">
            <h2 id={titleId} className="text-[14px] font-bold tracking-[-0.01em]">
              {title}
            </h2>
            <button
              type="button"
              aria-label="关闭"
              onClick={onClose}
              className={cn(
                'flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors',
                'hover:bg-muted hover:text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50',
              )}
            >
              <X className="h-4 w-4" aria-hidden />
            </button>
          </header>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">{opened && children}</div>
      </div>
    </div>
  );
}
