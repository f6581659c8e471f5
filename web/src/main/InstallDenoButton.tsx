import { Loader2, Zap } from 'lucide-react';
import { Button, cn } from '../ui';
import { useDenoInstallerContext } from './denoInstaller';

export interface InstallDenoButtonProps {
  className?: string;
}

// "安装 deno" beside a card or row whose failure a missing runtime explains.
// It shows the same run as the notice, whichever of them started it.
export function InstallDenoButton({ className }: InstallDenoButtonProps) {
  const installer = useDenoInstallerContext();
  if (!installer) return null;
  const { installing, percent, install } = installer;
  return (
    <Button
      variant="outline"
      size="sm"
      disabled={installing}
      onClick={() => void install()}
      className={cn('h-7 px-2.5 text-[11.5px]', className)}
    >
      {installing ? (
        <>
          <Loader2 className="h-3 w-3 animate-spin" aria-hidden="true" />
          <span className="num">{`安装中… ${Math.round(percent)}%`}</span>
        </>
      ) : (
        <>
          <Zap className="h-3 w-3 text-amber-accent" aria-hidden="true" />
          安装 deno
        </>
      )}
    </Button>
  );
}
