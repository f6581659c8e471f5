import { useCallback, useEffect, useState } from 'react';
import { useApi, useAppStore, useStoreHandle } from '../lib/services';
import { createFrameQueue } from '../lib/frameQueue';
import { watchWindowMotion } from '../lib/motion';
import { holdSubscription } from '../lib/subscription';
import type { ProgressUpdate } from '../lib/types';
import { MainScreen } from '../main/MainScreen';
import { Drawer } from '../ui/Drawer';
import { SettingsLoader } from './SettingsLoader';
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

  // Progress comes in far faster than a screen refreshes: every event is
  // kept and applied in order, but the store takes them once per frame.
  useEffect(() => {
    const queue = createFrameQueue<ProgressUpdate>((updates) =>
      store.getState().applyProgressBatch(updates),
    );
    const release = holdSubscription(
      api.onDownloadProgress((update) => queue.push(update)),
      (err) => console.error('下载进度订阅失败', err),
    );
    return () => {
      release();
      queue.dispose();
    };
  }, [api, store]);

  // Events sent while the stream was down are lost for good; the backend's
  // lists are the truth, so read them again.
  useEffect(
    () =>
      holdSubscription(
        api.onEventsReconnected(() => {
          const state = store.getState();
          void state.refreshTasks();
          void state.refreshHistory();
        }),
        (err) => console.error('事件重连订阅失败', err),
      ),
    [api, store],
  );

  // The endless decoration follows the window's visibility and focus through
  // one attribute on the root, so losing the focus redraws no component.
  useEffect(() => watchWindowMotion(window, document.documentElement), []);

  const openDrawer = useCallback(() => setDrawerOpen(true), []);
  const closeDrawer = useCallback(() => setDrawerOpen(false), []);

  return (
    <div className="flex h-full flex-col overflow-hidden bg-background text-foreground">
      <TitleBar onOpenSettings={openDrawer} />
      <main className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">
        <MainScreen />
      </main>
      <Drawer open={drawerOpen} onClose={closeDrawer} side="right" width={460} title="偏好设置">
        <SettingsLoader />
      </Drawer>
      <Toasts />
    </div>
  );
}
