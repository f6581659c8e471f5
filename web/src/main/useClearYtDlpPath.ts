import { useCallback, useState } from 'react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useStoreHandle } from '../lib/services';

// Drops a configured yt-dlp file, so that the tool search (and with it the
// private copy an update installs) decides again which yt-dlp runs.
export function useClearYtDlpPath(): { clearing: boolean; clear: () => Promise<void> } {
  const store = useStoreHandle();
  const [clearing, setClearing] = useState(false);

  const clear = useCallback(async () => {
    // The newest settings, not those of the last render: the whole record is
    // saved, and a change made meanwhile must not be overwritten.
    const current = store.getState().settings;
    if (!current) return;
    setClearing(true);
    try {
      try {
        await store.getState().saveSettings({ ...current, ytdlp_path: null });
      } catch (err) {
        toast.error('保存失败', { description: errorText(err) });
        return;
      }
      toast.success('已清除 yt-dlp 路径设置');
      await store.getState().refreshStatus();
    } finally {
      setClearing(false);
    }
  }, [store]);

  return { clearing, clear };
}
