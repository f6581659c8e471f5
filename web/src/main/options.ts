// The choices of the two drop-downs beside the link area.
import type { Option } from '../ui/Select';

export const QUALITY_OPTIONS: readonly Option[] = [
  { value: 'best', label: '最佳' },
  { value: '2160', label: '4K' },
  { value: '1440', label: '2K' },
  { value: '1080', label: '1080p' },
  { value: '720', label: '720p' },
  { value: '480', label: '480p' },
];

export const CONTAINERS: readonly Option[] = ['mp4', 'mkv', 'webm'].map((value) => ({
  value,
  label: value.toUpperCase(),
}));

export const INITIAL_QUALITY = '1080';
export const INITIAL_CONTAINER = 'mp4';
