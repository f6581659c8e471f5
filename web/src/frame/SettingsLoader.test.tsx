import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeApi } from '../test/fakeApi';
import { settingsRecord } from '../test/records';

// The loader remembers the fetched file for the page's life, so every test
// takes fresh copies of the modules and starts with nothing fetched.
beforeEach(() => {
  vi.resetModules();
});

async function renderRoot() {
  // The context and the store come from the same fresh copies as the root.
  const { AppRoot } = await import('./AppRoot');
  const { ServicesProvider } = await import('../lib/services');
  const { createAppStore } = await import('../lib/store');
  const settings = settingsRecord({ proxy: 'http://127.0.0.1:7890' });
  const api = fakeApi({ getSettings: async () => settings });
  const store = createAppStore(api);
  render(
    <ServicesProvider api={api} store={store}>
      <AppRoot />
    </ServicesProvider>,
  );
  await waitFor(() => expect(store.getState().settings).toEqual(settings));
}

const openDrawer = () => fireEvent.click(screen.getByRole('button', { name: '打开设置' }));
const closeDrawer = () => fireEvent.click(screen.getByRole('button', { name: '关闭' }));

// Fresh copies of the root's whole module graph take a while to load on a
// busy machine; the limit only bounds a hang.
describe('the settings form in its own file', { timeout: 30_000 }, () => {
  it('appears once its file arrives when the drawer opens first, and keeps what was typed', async () => {
    await renderRoot();
    openDrawer();
    // The drawer's opening asked for the file; this is the same request.
    const { loadSettingsPanel } = await import('./SettingsLoader');
    await act(() => loadSettingsPanel());
    const field = await screen.findByLabelText('代理服务器');
    fireEvent.change(field, { target: { value: 'http://127.0.0.1:1087' } });

    closeDrawer();
    openDrawer();
    expect(screen.getByLabelText('代理服务器')).toHaveValue('http://127.0.0.1:1087');
  });

  it('is there in the frame that opens the drawer once the page has fetched it', async () => {
    const { loadSettingsPanel } = await import('./SettingsLoader');
    await loadSettingsPanel();
    await renderRoot();
    openDrawer();
    expect(screen.getByLabelText('代理服务器')).toHaveValue('http://127.0.0.1:7890');
  });

  it('asks for the file again after a failed fetch', async () => {
    vi.doMock('../settings/SettingsPanel', () => {
      throw new Error('offline');
    });
    const { loadSettingsPanel } = await import('./SettingsLoader');
    await expect(loadSettingsPanel()).rejects.toThrow();
    vi.doUnmock('../settings/SettingsPanel');
    const panel = await loadSettingsPanel();
    expect(panel.name).toBe('SettingsPanel');
  });
});
