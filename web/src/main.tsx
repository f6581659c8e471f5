import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { appStore } from './lib/store';
import './index.css';

// The start-up calls go out now, while React builds the first screen; the
// root awaits the same run when it mounts.
void appStore.getState().initialize();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
