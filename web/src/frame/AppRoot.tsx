import { useCallback, useEffect, useState } from 'react';
import { useApi, useAppStore, useStoreHandle } from '../lib/services';
import { holdSubscription } from '../lib/subscription';
import { MainScreen } from '../main/MainScreen';
import { SettingsPanel } from '../settings/SettingsPanel';
import { Drawer } from '../ui/Drawer';
import { TitleBar } from './TitleBar';
import { Toasts } from './Toasts';

export function AppRoot() {
  const api = useApi();
  const store = useStoreHandle();
  const initialize = useAppStore((s) => s.initialize);
  const [drawerOpen, setDrawerOpen] = useState(false);

  // Not awaited: every screen reads the store and fills in as the answers
  // arrive. The page's entry may already have started the same run.
  useEffect(() => {
    void initialize();
  }, [initialize]);

  useEffect(
    () =>
      holdSubscription(
        api.onDownloadProgress((update) => store.getState().applyProgress(update)),
        (err) => console.error('下载进度订阅失败', err),
      ),
    [api, store],
  );

  const openDrawer = useCallback(() => setDrawerOpen(true), []);
  const closeDrawer = useCallback(() => setDrawerOpen(false), []);

  return (
    <div className="flex h-full flex-col overflow-hidden bg-background text-foreground">
      <TitleBar onOpenSettings={openDrawer} />
      <main className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">
        <MainScreen />
      </main>
      <Drawer open={drawerOpen} onClose={closeDrawer} side="right" width={460} title="偏好设置">
        <SettingsPanel />
      </Drawer>
      <Toasts />
    </div>
  );
}
