import { LoaderCircle } from 'lucide-react';
import { Segmented } from '../ui';

const OPTIONS = [
  { value: 'video', label: '仅此视频' },
  { value: 'list', label: '整个列表' },
] as const;

export interface ListChoiceProps {
  view: 'video' | 'list';
  // The whole list is being probed for this choice.
  loading: boolean;
  // Why the last probe of the whole list failed; the video stays chosen.
  error: string | null;
  onChoose: (view: 'video' | 'list') => void;
}

// "仅此视频 / 整个列表" on a card whose address is a video inside a list.
export function ListChoice({ view, loading, error, onChoose }: ListChoiceProps) {
  return (
    <div className="mt-2 flex min-w-0 flex-col gap-1.5">
      <div className="flex items-center gap-2">
        <Segmented label="下载范围" options={OPTIONS} value={view} onChange={onChoose} />
        {loading && <LoaderCircle className="h-3.5 w-3.5 animate-spin text-muted-foreground" aria-label="解析中" />}
      </div>
      {error !== null && (
        // The backend's advice comes in several lines; keep them.
        <p className="whitespace-pre-wrap break-words text-[11.5px] leading-relaxed text-danger">{error}</p>
      )}
    </div>
  );
}
