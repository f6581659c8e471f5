import { Settings } from 'lucide-react';
import { platform as currentPlatform, type PlatformWords } from '../lib/platform';
import { AppLogo } from '../ui/AppLogo';
import { cn } from '../ui/cn';
import { IconButton } from '../ui/IconButton';

export interface TitleBarProps {
  onOpenSettings: () => void;
  platform?: Pick<PlatformWords, 'overlayTitleBar'>;
}

// On macOS the window's title bar is transparent and lies over the page, so
// this strip is what the user grabs to move the window and its left end must
// stay clear of the close, minimise and zoom buttons. Elsewhere the system
// frame sits above the page and the strip is an ordinary top bar.
export function TitleBar({ onOpenSettings, platform = currentPlatform }: TitleBarProps) {
  const overlay = platform.overlayTitleBar;
  return (
    <header
      className={cn(
        'relative isolate grid h-11 shrink-0 grid-cols-[1fr_auto_1fr] items-center',
        overlay ? 'titlebar-drag pl-[80px] pr-2' : 'px-2',
      )}
    >
      <div aria-hidden="true" className="glass absolute inset-0 -z-10 border-b border-glass-stroke" />
      <div className="col-start-2 flex min-w-0 items-center gap-2">
        <AppLogo size={18} />
        <span className="truncate text-[12.5px] font-semibold tracking-[-0.015em] text-foreground/90">
          Tessaro下载器
        </span>
      </div>
      <div className="col-start-3 flex justify-end">
        <IconButton
          label="打开设置"
          title="设置"
          icon={Settings}
          onClick={onOpenSettings}
          className={cn(overlay && 'titlebar-no-drag')}
        />
      </div>
    </header>
  );
}
