import { Wifi, X } from 'lucide-react';
import type { ProxyCandidate } from '../lib/types';
import { Button } from '../ui';
import { IconButton } from '../ui/IconButton';

export interface ProxySuggestionProps {
  candidate: ProxyCandidate;
  onEnable: () => void | Promise<void>;
  onDismiss: () => void;
}

export function ProxySuggestion({ candidate, onEnable, onDismiss }: ProxySuggestionProps) {
  return (
    <div className="lume flex items-center gap-3 rounded-lg border border-amber-accent/30 bg-gradient-amber-soft px-4 py-3">
      <Wifi className="h-4 w-4 shrink-0 text-amber-accent" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[12px] font-medium">检测到代理：{candidate.label}</div>
        {/* Addresses copied from the environment can be arbitrarily long. */}
        <div className="truncate font-mono text-[10.5px] text-muted-foreground">{candidate.url}</div>
      </div>
      <Button variant="gradient" size="sm" onClick={() => void onEnable()}>
        启用
      </Button>
      <IconButton label="忽略" icon={X} onClick={onDismiss} />
    </div>
  );
}
