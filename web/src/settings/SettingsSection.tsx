import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

export interface SettingsSectionProps {
  icon: LucideIcon;
  title: string;
  children?: ReactNode;
}

// One titled group of the panel. The title is a heading, so assistive
// technology can move from group to group.
export function SettingsSection({ icon: Icon, title, children }: SettingsSectionProps) {
  return (
    <section className="space-y-3.5">
      <h3 className="flex items-center gap-2 text-[12.5px] font-bold tracking-[-0.01em] text-foreground">
        <Icon className="h-3.5 w-3.5 shrink-0 text-amber-accent" aria-hidden="true" />
        {title}
      </h3>
      {children}
    </section>
  );
}
