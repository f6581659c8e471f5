import type { TaskStatus } from '../lib/types';
import { Badge, type BadgeVariant } from '../ui';

const BADGES: Record<TaskStatus, { variant: BadgeVariant; text: string }> = {
  pending: { variant: 'secondary', text: '等待中' },
  running: { variant: 'default', text: '下载中' },
  postprocessing: { variant: 'warning', text: '处理中' },
  completed: { variant: 'success', text: '已完成' },
  failed: { variant: 'danger', text: '失败' },
  cancelled: { variant: 'outline', text: '已取消' },
};

export function StatusBadge({ status, className }: { status: TaskStatus; className?: string }) {
  const { variant, text } = BADGES[status];
  return (
    <Badge variant={variant} className={className}>
      {text}
    </Badge>
  );
}
