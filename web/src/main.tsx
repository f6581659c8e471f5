import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './frame/AppRoot';
import { appStore } from './lib/store';
import './index.css';

// The start-up calls go out now, while React builds the first screen; the
// root asks for the same run when it mounts and the store shares it.
void appStore.getState().initialize();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

createRoot(root).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
