// The choices of the mode switch and the drop-downs beside the link area.
import type { Option } from '../ui/Select';

// "video" and "short" differ only in what the text area suggests pasting;
// "audio" asks for the sound alone, in a format of its own drop-down.
export type LinkMode = 'video' | 'short' | 'audio';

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

// The formats yt-dlp can convert extracted sound into; the label is the name a
// person knows the file type by.
export const AUDIO_FORMATS: readonly Option[] = ['mp3', 'm4a', 'opus', 'flac', 'wav'].map((value) => ({
  value,
  label: value.toUpperCase(),
}));

export const INITIAL_AUDIO_FORMAT = 'mp3';
