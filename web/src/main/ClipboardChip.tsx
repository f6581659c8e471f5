import { Clipboard, X } from 'lucide-react';
import { truncate } from '../lib/format';
import { IconButton } from '../ui/IconButton';

export interface ClipboardChipProps {
  url: string;
  onPaste: () => void;
  onDismiss: () => void;
}

export function ClipboardChip({ url, onPaste, onDismiss }: ClipboardChipProps) {
  return (
    <div className="flex min-w-0 items-center gap-2 rounded-md bg-amber-accent/[0.08] px-2.5 py-1.5 text-[11.5px] animate-fade-in">
      <Clipboard className="h-3.5 w-3.5 shrink-0 text-amber-accent" aria-hidden="true" />
      <span className="shrink-0 text-muted-foreground">检测到链接：</span>
      <span className="min-w-0 flex-1 truncate font-mono text-foreground/80" title={url}>
        {truncate(url, 50)}
      </span>
      <button
        type="button"
        onClick={onPaste}
        className="shrink-0 rounded px-1.5 py-0.5 font-medium text-amber-accent transition-colors hover:bg-amber-accent/10 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
      >
        粘贴
      </button>
      <IconButton label="忽略" icon={X} size="sm" onClick={onDismiss} />
    </div>
  );
}
