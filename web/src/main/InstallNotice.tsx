import { Download, Loader2, Zap } from 'lucide-react';
import { Button } from '../ui';
import { NoticeProgress } from './NoticeProgress';

export interface InstallNoticeProps {
  installing: boolean;
  percent: number;
  onInstall: () => void | Promise<void>;
}

// Shown while no yt-dlp can be found: nothing else on the page works without it.
export function InstallNotice({ installing, percent, onInstall }: InstallNoticeProps) {
  return (
    <div className="lume flex items-center gap-3 rounded-lg border border-amber-accent/35 bg-gradient-amber-soft p-4">
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-gradient-amber text-white shadow-[0_4px_12px_rgba(202,138,4,0.3)]">
        <Download className="h-[18px] w-[18px]" aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="text-[13.5px] font-semibold">首次使用，需要下载 yt-dlp 内核</div>
        <div className="mt-0.5 text-[11.5px] text-muted-foreground">
          约 35MB，下载到 ~/.tessaro/bin/。不需要手动安装其他依赖。
        </div>
        {installing && <NoticeProgress percent={percent} />}
      </div>
      <Button variant="gradient" size="sm" disabled={installing} onClick={() => void onInstall()}>
        {installing ? (
          <>
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
            下载中…
          </>
        ) : (
          <>
            <Zap className="h-3.5 w-3.5" aria-hidden="true" />
            一键安装
          </>
        )}
      </Button>
    </div>
  );
}
