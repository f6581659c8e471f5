import { useCallback, useEffect, useState } from 'react';
import { useApi, useAppStore } from '../lib/services';
import type { ProxyCandidate } from '../lib/types';

export interface ProxySuggestionState {
  suggestion: ProxyCandidate | null;
  enable: () => Promise<void>;
  dismiss: () => void;
}

// Offers the first proxy the backend can find while none is configured.
export function useProxySuggestion(): ProxySuggestionState {
  const api = useApi();
  const enableProxy = useAppStore((s) => s.enableProxy);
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
    if (suggestion && (await enableProxy(suggestion.url))) setSuggestion(null);
  }, [enableProxy, suggestion]);

  const dismiss = useCallback(() => {
    setSuggestion(null);
    setDismissed(true);
  }, []);

  return { suggestion, enable, dismiss };
}
