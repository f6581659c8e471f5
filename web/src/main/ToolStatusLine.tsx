import type { JsRuntime } from '../lib/types';
import { runtimeLabel } from '../lib/tools';

export interface ToolStatusLineProps {
  // The status may lack a version when the tool printed none.
  version: string | null | undefined;
  // The JavaScript runtime yt-dlp is given, when one was found.
  runtime?: JsRuntime | null;
}

export function ToolStatusLine({ version, runtime }: ToolStatusLineProps) {
  return (
    <div className="flex items-center justify-center gap-1.5 text-[10.5px]">
      <span className="relative flex h-1.5 w-1.5" aria-hidden="true">
        {/* A few pulses say "ready" at a glance; a ring that pulses forever
            keeps the window repainting while nothing happens, which costs a
            machine that paints in software most of a core. */}
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-success opacity-60 [animation-fill-mode:forwards] [animation-iteration-count:3]" />
        <span className="relative inline-flex h-1.5 w-1.5 rounded-full bg-success" />
      </span>
      <span className="num font-medium text-success">yt-dlp {version ?? ''}</span>
      {runtime && (
        <span className="num text-muted-foreground">
          · <span className="font-medium text-success">{runtimeLabel(runtime)}</span>
        </span>
      )}
      <span className="text-muted-foreground">· ffmpeg 已就绪</span>
    </div>
  );
}
