import { useCallback, useEffect, useMemo, useState } from 'react';
import { useApi, useAppStore } from '../lib/services';
import { holdSubscription } from '../lib/subscription';
import type { ToolName } from '../lib/types';
import { DENO_INSTALL, percentFor, YTDLP_INSTALL, YTDLP_UPDATE, type InstallTexts } from './toolNotices';

export interface Installer {
  installing: boolean;
  percent: number;
  install: () => Promise<void>;
}

export interface YtDlpInstaller extends Installer {
  // The same run as install, with the words of an update.
  update: () => Promise<void>;
}

// One tool's install runs and the progress they report. Each tool keeps its
// own bar: an event of the other tool's install is not this one's progress.
function useToolInstaller(tool: ToolName) {
  const api = useApi();
  const installTool = useAppStore((s) => s.installTool);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);

  // Progress events are taken whether or not this page started the run, so
  // the bar is already current when a run shows its progress.
  useEffect(() => {
    let mounted = true;
    const release = holdSubscription(
      api.onInstallProgress((payload) => {
        const mine = percentFor(tool, payload);
        if (mounted && mine !== null) setPercent(mine);
      }),
      () => undefined,
    );
    return () => {
      mounted = false;
      release();
    };
  }, [api, tool]);

  const run = useCallback(
    async (texts: InstallTexts) => {
      // Reset first: the bar must read 0 % from the press on, not whatever an
      // earlier run left behind, even before the first event arrives.
      setInstalling(true);
      setPercent(0);
      try {
        await installTool(tool, texts);
      } finally {
        setInstalling(false);
      }
    },
    [tool, installTool],
  );

  return { installing, percent, run };
}

// The one-click install of yt-dlp, and its update, which is the same run.
export function useInstaller(): YtDlpInstaller {
  const { installing, percent, run } = useToolInstaller('yt-dlp');
  const install = useCallback(() => run(YTDLP_INSTALL), [run]);
  const update = useCallback(() => run(YTDLP_UPDATE), [run]);
  return { installing, percent, install, update };
}

// The one-click install of deno. Memoized, because the notice and every card
// or row that offers the install share this one object.
export function useDenoInstaller(): Installer {
  const { installing, percent, run } = useToolInstaller('deno');
  const install = useCallback(() => run(DENO_INSTALL), [run]);
  return useMemo(() => ({ installing, percent, install }), [installing, percent, install]);
}
