// Everything that differs between the macOS product and the Linux build, in one
// place. Decided once from the platform the page runs on.

export interface PlatformWords {
  // Set on the root element as data-platform, for the style rules that differ.
  id: 'mac' | 'linux';
  // The window's own buttons lie over the page's top-left corner only where the
  // title bar is transparent (macOS); elsewhere the system frame is above it.
  overlayTitleBar: boolean;
  // The command that installs ffmpeg, shown in the ffmpeg warning.
  ffmpegInstall: string;
  // The name of the system's file manager.
  fileManager: string;
  // The tooltip of a finished row's button that shows the file in it.
  revealLabel: string;
}

export const MAC: PlatformWords = {
  id: 'mac',
  overlayTitleBar: true,
  ffmpegInstall: 'brew install ffmpeg',
  fileManager: 'Finder',
  revealLabel: '在 Finder 显示',
};

export const LINUX: PlatformWords = {
  id: 'linux',
  overlayTitleBar: false,
  ffmpegInstall: 'sudo apt install ffmpeg',
  fileManager: '文件管理器',
  revealLabel: '在文件管理器中显示',
};

export function platformFor(userAgentPlatform: string): PlatformWords {
  return /mac/i.test(userAgentPlatform) ? MAC : LINUX;
}

export const platform: PlatformWords = platformFor(
  typeof navigator === 'undefined' ? '' : navigator.platform || navigator.userAgent,
);
