import { lazy, Suspense, useState, type ComponentType } from 'react';

// The settings form, and the parts of the page that only it uses, travel in a
// script file of their own: nobody sees them until the drawer opens, and the
// main screen's first frame should not wait while the window reads and
// compiles them. The page's entry asks for the file once that frame has been
// painted, so by the time someone opens the drawer it is normally there.
let loaded: ComponentType | null = null;
let loading: Promise<ComponentType> | null = null;

export function loadSettingsPanel(): Promise<ComponentType> {
  loading ??= import('../settings/SettingsPanel').then(
    (module) => (loaded = module.SettingsPanel),
    (err: unknown) => {
      // A later opening of the drawer asks again rather than keeping the failure.
      loading = null;
      throw err;
    },
  );
  return loading;
}

const LazyPanel = lazy(() => loadSettingsPanel().then((panel) => ({ default: panel })));

// The form itself when its file is already here, so opening the drawer shows
// it in the same frame; else it appears as soon as the file arrives. The
// choice is made once per mount: switching from the lazy stand-in to the
// component would mount the form afresh and drop what was typed into it.
export function SettingsLoader() {
  const [Panel] = useState<ComponentType>(() => loaded ?? LazyPanel);
  return (
    <Suspense fallback={null}>
      <Panel />
    </Suspense>
  );
}
