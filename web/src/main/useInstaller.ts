import { useCallback, useEffect, useState } from 'react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useApi, useAppStore } from '../lib/services';
import { holdSubscription } from '../lib/subscription';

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
    const release = holdSubscription(
      api.onInstallProgress((payload) => {
        if (mounted) setPercent(payload.percent);
      }),
      () => undefined,
    );
    return () => {
      mounted = false;
      release();
    };
  }, [api]);

  const install = useCallback(async () => {
    // Reset first: the bar must read 0 % from the press on, not whatever an
    // earlier run left behind, even before the first event arrives.
    setInstalling(true);
    setPercent(0);
    try {
      try {
        await api.installYtDlp();
      } catch (err) {
        toast.error('安装失败', { description: errorText(err) });
        return;
      }
      toast.success('yt-dlp 已就绪');
      // The new status hides the notice and lets typed addresses be probed.
      await refreshStatus();
    } finally {
      setInstalling(false);
    }
  }, [api, refreshStatus]);

  return { installing, percent, install };
}
