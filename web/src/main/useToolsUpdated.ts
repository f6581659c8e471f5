import { useEffect } from 'react';
import { toast } from 'sonner';
import { useApi, useStoreHandle } from '../lib/services';
import { holdSubscription } from '../lib/subscription';
import { toolUpdatedText } from './toolNotices';

// The backend replaced a tool in the background: say so, and read the status
// again so that the version shown and the update notice follow.
export function useToolsUpdated(): void {
  const api = useApi();
  const store = useStoreHandle();
  useEffect(() => {
    let mounted = true;
    const release = holdSubscription(
      api.onToolsUpdated((update) => {
        if (!mounted) return;
        toast.success(toolUpdatedText(update));
        void store.getState().refreshStatus();
      }),
      () => undefined,
    );
    return () => {
      mounted = false;
      release();
    };
  }, [api, store]);
}
