import { cn } from '../ui';
import type { LinkMode } from '../lib/choices';

export interface ModeTabProps {
  active: boolean;
  onSelect: () => void;
  children: string;
}

export function ModeTab({ active, onSelect, children }: ModeTabProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onSelect}
      className={cn(
        'h-6 rounded-[7px] px-2.5 text-[11.5px] font-medium transition-all',
        'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50',
        active
          ? 'bg-card text-foreground shadow-[0_1px_2px_rgba(0,0,0,0.08),0_1px_1px_rgba(0,0,0,0.04)]'
          : 'text-muted-foreground hover:text-foreground',
      )}
    >
      {children}
    </button>
  );
}

export interface ModeTabsProps {
  mode: LinkMode;
  onChange: (mode: LinkMode) => void;
}

// Video and short video differ only in what the text area suggests pasting;
// audio also swaps the drop-downs beside the tabs and asks for sound alone.
export function ModeTabs({ mode, onChange }: ModeTabsProps) {
  return (
    <div role="group" aria-label="链接类型" className="flex shrink-0 items-center gap-0.5 rounded-md bg-muted p-0.5">
      <ModeTab active={mode === 'video'} onSelect={() => onChange('video')}>
        视频
      </ModeTab>
      <ModeTab active={mode === 'short'} onSelect={() => onChange('short')}>
        短视频
      </ModeTab>
      <ModeTab active={mode === 'audio'} onSelect={() => onChange('audio')}>
        音频
      </ModeTab>
    </div>
  );
}
