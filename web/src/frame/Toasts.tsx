import { Toaster } from 'sonner';

// Every notice of the page goes through sonner's `toast`; this is the one
// place that decides where the toasts appear and how long they stay.
export function Toasts() {
  return (
    <Toaster
      position="bottom-right"
      richColors
      closeButton
      visibleToasts={3}
      duration={4000}
      theme="system"
    />
  );
}
