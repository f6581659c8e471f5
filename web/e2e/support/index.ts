// What the end-to-end suites share, one module per concern: the real executable
// in browser mode (backend), a caller and an event listener for its bridge
// (bridge), Debian's Chromium (browser) and the Chromium suites' shared set-up
// (app), a second loopback server that plays the part of some other site
// (other_site), the loopback media and its server (media), a loopback HTTPS
// stand-in for the release service (release_server), and the system's own
// programs, hidden from one backend or left running (system_tools).
export * from './app';
export * from './backend';
export * from './bridge';
export * from './browser';
export * from './media';
export * from './other_site';
export * from './release_server';
export * from './system_tools';
