import { Progress } from '../ui';

// The bar and the rounded percent under a notice's text while its install runs.
export function NoticeProgress({ percent }: { percent: number }) {
  return (
    <div className="mt-2 flex items-center gap-2">
      <Progress value={percent} className="flex-1" />
      <span className="num w-9 shrink-0 text-right text-[11px] text-muted-foreground">
        {`${Math.round(percent)}%`}
      </span>
    </div>
  );
}
