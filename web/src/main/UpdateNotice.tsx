import { ArrowUpCircle, Loader2, RefreshCw } from 'lucide-react';
import { Button } from '../ui';
import { NoticeProgress } from './NoticeProgress';
import { CONFIGURED_LINE, type UpdateNotice as Notice } from './toolNotices';

export interface UpdateNoticeProps {
  notice: Notice;
  installing: boolean;
  percent: number;
  onUpdate: () => void | Promise<void>;
  clearing: boolean;
  onClearPath: () => void | Promise<void>;
}

// Shown while the yt-dlp in use is older than the newest release and the
// backend does not replace it by itself.
export function UpdateNotice({ notice, installing, percent, onUpdate, clearing, onClearPath }: UpdateNoticeProps) {
  return (
    <div
      role="region"
      aria-label={notice.text}
      className="lume flex items-center gap-3 rounded-lg border border-amber-accent/35 bg-gradient-amber-soft px-4 py-3"
    >
      <ArrowUpCircle className="h-4 w-4 shrink-0 text-amber-accent" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="text-[12.5px] font-medium">{notice.text}</div>
        {notice.kind === 'configured' && (
          <div className="mt-0.5 text-[11px] text-muted-foreground">
            {CONFIGURED_LINE}
            {/* A path of the user's choosing can be arbitrarily long. */}
            <code className="break-all font-mono text-[10.5px]">{notice.path}</code>
          </div>
        )}
        {installing && <NoticeProgress percent={percent} />}
      </div>
      {notice.kind === 'update' ? (
        <Button variant="gradient" size="sm" disabled={installing} onClick={() => void onUpdate()}>
          {installing ? (
            <>
              <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
              更新中…
            </>
          ) : (
            <>
              <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
              更新
            </>
          )}
        </Button>
      ) : (
        <Button variant="outline" size="sm" disabled={clearing} onClick={() => void onClearPath()}>
          {clearing && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />}
          清除该设置
        </Button>
      )}
    </div>
  );
}
