import { useState, type ReactNode } from 'react';
import { Play, type LucideIcon } from 'lucide-react';
import { cn } from './cn';

// The two sizes a cover is shown in: beside a parsed card's facts, and at the
// start of a task row.
const SIZES = {
  card: { box: 'h-[72px] w-32', icon: 'h-6 w-6' },
  row: { box: 'h-16 w-28', icon: 'h-5 w-5' },
} as const;

export interface ThumbnailProps {
  // The cover's address; none (or an empty one) shows the icon.
  src?: string | null;
  // What stands in for a cover that is missing or does not load.
  icon: LucideIcon;
  size: keyof typeof SIZES;
  // Makes the cover a button that plays the file, with a veil on hover.
  onPlay?: (() => void) | null;
  // Drawn over the cover, such as a duration badge.
  children?: ReactNode;
}

// A video's cover. A picture the page may not load (the page's policy refuses
// plain http:, some hosts refuse requests without a referrer) gives way to
// the same icon as a missing one rather than a broken image.
export function Thumbnail({ src, icon: Icon, size, onPlay, children }: ThumbnailProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const { box, icon } = SIZES[size];
  const boxClass = cn('relative flex shrink-0 items-center justify-center overflow-hidden rounded-md bg-muted', box);
  const picture =
    src && failedSrc !== src ? (
      <img
        src={src}
        alt=""
        referrerPolicy="no-referrer"
        loading="lazy"
        draggable={false}
        onError={() => setFailedSrc(src)}
        className="h-full w-full object-cover"
      />
    ) : (
      <Icon className={cn(icon, 'text-muted-foreground/60')} aria-hidden="true" />
    );

  if (!onPlay) {
    // Nothing to read in a cover alone; a badge over it is read.
    return (
      <div className={boxClass} aria-hidden={children ? undefined : true}>
        {picture}
        {children}
      </div>
    );
  }
  return (
    <button
      type="button"
      title="点击播放"
      aria-label="点击播放"
      onClick={onPlay}
      className={cn(boxClass, 'group/thumb focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50')}
    >
      {picture}
      {/* Over a picture the veil must stay dark in both themes. */}
      <span
        aria-hidden="true"
        className="absolute inset-0 flex items-center justify-center bg-black/45 opacity-0 transition-opacity duration-150 group-hover/thumb:opacity-100 group-focus-visible/thumb:opacity-100"
      >
        <Play className="h-5 w-5 fill-white text-white" />
      </span>
      {children}
    </button>
  );
}
