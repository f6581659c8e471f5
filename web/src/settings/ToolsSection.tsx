import { useState } from 'react';
import { LoaderCircle, RefreshCw, Wrench } from 'lucide-react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useAppStore } from '../lib/services';
import { Button, cn } from '../ui';
import { SettingsSection } from './SettingsSection';
import { ToggleRow } from './ToggleRow';
import { toolLines, updateCheckToast, type ToolLine, type ToolTone } from './tools';

const TONES: Record<ToolTone, string> = {
  ok: 'text-success',
  behind: 'text-warning',
  none: 'text-muted-foreground',
};

function ToolInfo({ line }: { line: ToolLine }) {
  return (
    <div role="group" aria-label={line.label} className="min-w-0 space-y-0.5">
      <div className="flex items-baseline justify-between gap-3">
        <span className="text-[11px] font-medium text-foreground/80">{line.label}</span>
        <span className={cn('num text-[12px] font-medium', TONES[line.tone])}>
          {line.value}
        </span>
      </div>
      {line.path && (
        <div className="break-all font-mono text-[10.5px] leading-4 text-muted-foreground" title={line.path}>
          {line.path}
        </div>
      )}
      {line.note && <div className="text-[10.5px] leading-4 text-muted-foreground">{line.note}</div>}
    </div>
  );
}

export interface ToolsSectionProps {
  // The working copy's switch; it is saved with the other settings.
  autoUpdate: boolean;
  onAutoUpdateChange: (on: boolean) => void;
}

// The tools in use, a check for a newer yt-dlp now, and whether the backend
// may replace its own copy by itself.
export function ToolsSection({ autoUpdate, onAutoUpdateChange }: ToolsSectionProps) {
  const status = useAppStore((s) => s.status);
  const checkUpdates = useAppStore((s) => s.checkUpdates);
  const [checking, setChecking] = useState(false);

  const check = async () => {
    setChecking(true);
    try {
      const words = updateCheckToast(await checkUpdates());
      const options = words.description ? { description: words.description } : undefined;
      if (words.kind === 'success') toast.success(words.title, options);
      else toast.info(words.title, options);
    } catch (err) {
      toast.error('检查更新失败', { description: errorText(err) });
    } finally {
      setChecking(false);
    }
  };

  return (
    <SettingsSection icon={Wrench} title="工具">
      <div className="space-y-2.5">
        {toolLines(status).map((line) => (
          <ToolInfo key={line.label} line={line} />
        ))}
      </div>
      <Button variant="outline" size="sm" disabled={checking} onClick={() => void check()}>
        {checking ? (
          <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
        ) : (
          <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
        )}
        检查更新
      </Button>
      <div>
        <ToggleRow
          title="自动更新 yt-dlp"
          description="在空闲时自动更新应用安装的 yt-dlp"
          checked={autoUpdate}
          onCheckedChange={onAutoUpdateChange}
        />
      </div>
    </SettingsSection>
  );
}
