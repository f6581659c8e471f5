import { createContext, useContext } from 'react';
import type { Installer } from './useInstaller';

// The main screen's deno installer, handed down to the cards and task rows
// whose failure a missing runtime explains, so that every "安装 deno" button
// on the screen shows the one run. Null outside the main screen: no button.
export const DenoInstallerContext = createContext<Installer | null>(null);

export function useDenoInstallerContext(): Installer | null {
  return useContext(DenoInstallerContext);
}
