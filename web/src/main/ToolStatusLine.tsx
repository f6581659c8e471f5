export interface ToolStatusLineProps {
  // The status may lack a version when the tool printed none.
  version: string | null | undefined;
}

export function ToolStatusLine({ version }: ToolStatusLineProps) {
  return (
    <div className="flex items-center justify-center gap-1.5 text-[10.5px]">
      <span className="relative flex h-1.5 w-1.5" aria-hidden="true">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-success opacity-60" />
        <span className="relative inline-flex h-1.5 w-1.5 rounded-full bg-success" />
      </span>
      <span className="num font-medium text-success">yt-dlp {version ?? ''}</span>
      <span className="text-muted-foreground">· ffmpeg 已就绪</span>
    </div>
  );
}
