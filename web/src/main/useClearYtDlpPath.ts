import { useCallback, useState } from 'react';
import { useAppStore } from '../lib/services';

// Drops a configured yt-dlp file, so that the tool search (and with it the
// private copy an update installs) decides again which yt-dlp runs.
export function useClearYtDlpPath(): { clearing: boolean; clear: () => Promise<void> } {
  const clearYtDlpPath = useAppStore((s) => s.clearYtDlpPath);
  const [clearing, setClearing] = useState(false);

  const clear = useCallback(async () => {
    setClearing(true);
    try {
      await clearYtDlpPath();
    } finally {
      setClearing(false);
    }
  }, [clearYtDlpPath]);

  return { clearing, clear };
}
