import { useCallback, useEffect, useState } from 'react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useApi, useAppStore, useStoreHandle } from '../lib/services';
import type { ProxyCandidate } from '../lib/types';

export interface ProxySuggestionState {
  suggestion: ProxyCandidate | null;
  enable: () => Promise<void>;
  dismiss: () => void;
}

// Offers the first proxy the backend can find while none is configured.
export function useProxySuggestion(): ProxySuggestionState {
  const api = useApi();
  const store = useStoreHandle();
  const settings = useAppStore((s) => s.settings);
  const [suggestion, setSuggestion] = useState<ProxyCandidate | null>(null);
  // Held for the page's life only: a reload offers the suggestion again.
  const [dismissed, setDismissed] = useState(false);

  // Every replacement of the settings record (loading, saving from the
  // drawer, enabling a proxy) and a dismissal start a new evaluation. The
  // cleanup marks the previous one stale, so a slow detection cannot put back
  // a suggestion that newer settings or the user have ruled out.
  useEffect(() => {
    if (!settings || (settings.proxy != null && settings.proxy !== '') || dismissed) return;
    let latest = true;
    api.detectProxy().then(
      (candidates) => {
        const first = candidates[0];
        if (latest && first) setSuggestion(first);
      },
      // Detection only ever adds an offer; when it fails there is nothing to say.
      () => undefined,
    );
    return () => {
      latest = false;
    };
  }, [api, settings, dismissed]);

  const enable = useCallback(async () => {
    // The newest settings, not those of the last render: the whole record is
    // saved, and a change made meanwhile must not be overwritten.
    const current = store.getState().settings;
    if (!suggestion || !current) return;
    try {
      await store.getState().saveSettings({ ...current, proxy: suggestion.url });
    } catch (err) {
      toast.error('启用代理失败', { description: errorText(err) });
      return;
    }
    toast.success('代理已启用', { description: suggestion.url });
    setSuggestion(null);
  }, [store, suggestion]);

  const dismiss = useCallback(() => {
    setSuggestion(null);
    setDismissed(true);
  }, []);

  return { suggestion, enable, dismiss };
}
