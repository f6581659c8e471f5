import { StrictMode, useLayoutEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './frame/AppRoot';
import { appStore } from './lib/store';
import './index.css';

// The start-up calls go out now, while React builds the first screen; the
// root asks for the same run when it mounts and the store shares it.
void appStore.getState().initialize();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

// Notes when the main screen first reaches the glass, for the start-up
// benchmark. The layout effect runs as the screen is committed, before the
// browser draws it; the animation callback then runs in the frame that draws
// it, and a timer queued from there runs once that frame has been painted.
// The native window copies the console to its log only in its debug mode.
let paintNoted = false;
function FirstPaint() {
  useLayoutEffect(() => {
    if (paintNoted) return;
    paintNoted = true;
    requestAnimationFrame(() => {
      setTimeout(() => console.debug(`first paint of the main screen at ${Date.now()}`), 0);
    });
  }, []);
  return null;
}

createRoot(root).render(
  <StrictMode>
    <AppRoot />
    <FirstPaint />
  </StrictMode>,
);
