import { StrictMode, useLayoutEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { useStore } from 'zustand';
import { AppRoot } from './frame/AppRoot';
import { loadSettingsPanel } from './frame/SettingsLoader';
import { platform } from './lib/platform';
import { appStore } from './lib/store';
import './index.css';

// The start-up calls go out now, while React builds the first screen; the
// root asks for the same run when it mounts and the store shares it.
void appStore.getState().initialize();

// Before the first layout, which picks the faces the root's rules name.
document.documentElement.dataset.platform = platform.id;

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

// What the first screen does not show is fetched once that screen is on the
// glass, so its reading and compiling never delay the first frame.
function afterFirstPaint() {
  loadSettingsPanel().catch((err: unknown) => console.error('设置面板加载失败', err));
}

// Notes when the main screen first reaches the glass with what it shows (the
// settings, the history and the tasks read), for the start-up benchmark. The
// layout effect runs as the screen is committed, before the browser draws it;
// the animation callback then runs in the frame that draws it, and a timer
// queued from there runs once that frame has been painted. The native window
// copies the console to its log only in its debug mode.
let paintNoted = false;
function FirstPaint() {
  const loaded = useStore(appStore, (s) => s.loaded);
  useLayoutEffect(() => {
    if (!loaded || paintNoted) return;
    paintNoted = true;
    requestAnimationFrame(() => {
      setTimeout(() => {
        console.debug(`first paint of the main screen at ${Date.now()}`);
        afterFirstPaint();
      }, 0);
    });
  }, [loaded]);
  return null;
}

createRoot(root).render(
  <StrictMode>
    <AppRoot />
    <FirstPaint />
  </StrictMode>,
);
