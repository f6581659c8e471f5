import { useId } from 'react';
import { Folder } from 'lucide-react';
import { toast } from 'sonner';
import { errorText } from '../lib/format';
import { useApi } from '../lib/services';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';

export interface OutputDirRowProps {
  value: string;
  onChange: (dir: string) => void;
}

// The download folder, typed or picked with the system's dialog. The field
// has no visible label of its own: the section title above says what it is,
// and a hidden label says the same to assistive technology.
export function OutputDirRow({ value, onChange }: OutputDirRowProps) {
  const api = useApi();
  const id = useId();

  const pick = async () => {
    try {
      const dir = await api.pickDirectory();
      // Nothing came back when the dialog was cancelled: the folder stays.
      if (dir) onChange(dir);
    } catch (error) {
      toast.error('选择目录失败', { description: errorText(error) });
    }
  };

  return (
    <div className="flex items-center gap-2">
      <label htmlFor={id} className="sr-only">
        下载位置
      </label>
      <Input
        id={id}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        spellCheck={false}
        className="min-w-0 flex-1 font-mono text-[11.5px]"
      />
      <Button variant="outline" size="sm" onClick={() => void pick()}>
        <Folder className="h-3.5 w-3.5" aria-hidden="true" />
        选择
      </Button>
    </div>
  );
}
