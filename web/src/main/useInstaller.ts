import { useCallback, useEffect, useState } from 'react';
import { toast } from 'sonner';
import type { Unlisten } from '../lib/bridge';
import { errorText } from '../lib/format';
import { useApi, useAppStore } from '../lib/services';

// The backend rejects with its own message string; anything else that could
// land here (a programming error in the bridge) still needs readable text.
export interface Installer {
  installing: boolean;
  percent: number;
  install: () => Promise<void>;
}

// The one-click install of yt-dlp and the progress it reports.
export function useInstaller(): Installer {
  const api = useApi();
  const refreshStatus = useAppStore((s) => s.refreshStatus);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);

  // Progress events are taken whether or not this page started the run, so
  // the bar is already current when a run shows its progress.
  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | null = null;
    api
      .onInstallProgress((payload) => {
        if (mounted) setPercent(payload.percent);
      })
      .then(
        (release) => {
          // The screen may be gone before the subscription is confirmed; it
          // must still be released, or the handler would outlive the screen.
          if (mounted) unlisten = release;
          else release();
        },
        () => undefined,
      );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [api]);

  const install = useCallback(async () => {
    // Reset first: the bar must read 0 % from the press on, not whatever an
    // earlier run left behind, even before the first event arrives.
    setInstalling(true);
    setPercent(0);
    try {
      let installed = false;
      try {
        await api.installYtDlp();
        installed = true;
      } catch (err) {
        toast.error('安装失败', { description: errorText(err) });
      }
      if (installed) {
        toast.success('yt-dlp 已就绪');
        // The new status hides the notice and lets typed addresses be probed.
        await refreshStatus();
      }
    } finally {
      setInstalling(false);
    }
  }, [api, refreshStatus]);

  return { installing, percent, install };
}
