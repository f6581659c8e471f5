import { TriangleAlert } from 'lucide-react';
import { platform as currentPlatform, type PlatformWords } from '../lib/platform';

export interface FfmpegWarningProps {
  // The install command differs by system; tests pass the other system's words.
  words?: PlatformWords;
}

export function FfmpegWarning({ words = currentPlatform }: FfmpegWarningProps) {
  return (
    <div className="flex items-center gap-2 rounded-md border border-warning/25 bg-warning/[0.08] px-3 py-2 text-[11px] text-warning">
      <TriangleAlert className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
      <span className="min-w-0">
        未检测到 ffmpeg，合并视频与音频需要它。运行：
        <code className="font-mono">{words.ffmpegInstall}</code>
      </span>
    </div>
  );
}
