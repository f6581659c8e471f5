import { User } from 'lucide-react';

// The title of a probed card, video or list alike: two lines at most, the
// whole title on hover.
export function CardTitle({ title }: { title: string }) {
  return (
    <div className="line-clamp-2 break-words text-[13px] font-medium leading-snug" title={title}>
      {title}
    </div>
  );
}

// Who published what a card shows, cut to the room the meta line leaves.
export function UploaderName({ name }: { name: string }) {
  return (
    <span className="flex min-w-0 items-center gap-1">
      <User className="h-3 w-3 shrink-0" aria-hidden="true" />
      <span className="truncate">{name}</span>
    </span>
  );
}
