import { Cpu, Loader2, X, Zap } from 'lucide-react';
import { Button } from '../ui';
import { IconButton } from '../ui/IconButton';
import { NoticeProgress } from './NoticeProgress';
import { RUNTIME_NOTICE_LINE, RUNTIME_NOTICE_TITLE } from './toolNotices';

export interface RuntimeNoticeProps {
  installing: boolean;
  percent: number;
  onInstall: () => void | Promise<void>;
  onDismiss: () => void;
}

// Shown while yt-dlp is there but no JavaScript runtime is: other sites work,
// YouTube's downloads fail.
export function RuntimeNotice({ installing, percent, onInstall, onDismiss }: RuntimeNoticeProps) {
  return (
    <div
      role="region"
      aria-label={RUNTIME_NOTICE_TITLE}
      className="lume flex items-center gap-3 rounded-lg border border-amber-accent/35 bg-gradient-amber-soft p-4"
    >
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-gradient-amber text-white shadow-[0_4px_12px_rgba(202,138,4,0.3)]">
        <Cpu className="h-[18px] w-[18px]" aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="text-[13.5px] font-semibold">{RUNTIME_NOTICE_TITLE}</div>
        <div className="mt-0.5 text-[11.5px] text-muted-foreground">{RUNTIME_NOTICE_LINE}</div>
        {installing && <NoticeProgress percent={percent} />}
      </div>
      <Button variant="gradient" size="sm" disabled={installing} onClick={() => void onInstall()}>
        {installing ? (
          <>
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
            安装中…
          </>
        ) : (
          <>
            <Zap className="h-3.5 w-3.5" aria-hidden="true" />
            安装 deno
          </>
        )}
      </Button>
      <IconButton label="忽略" icon={X} onClick={onDismiss} className="self-start" />
    </div>
  );
}
