// Screens reach the backend and the store through this context rather than
// through module globals, so a component test can hand in a fake `api` and a
// store built on it without replacing modules.
import { createContext, useContext, type ReactNode } from 'react';
import { api as realApi, type Api } from './api';
import { appStore, type AppStore, type AppStoreState } from './store';

export interface Services {
  api: Api;
  store: AppStore;
}

const ServicesContext = createContext<Services>({ api: realApi, store: appStore });

export function ServicesProvider({ api, store, children }: Services & { children: ReactNode }) {
  return <ServicesContext.Provider value={{ api, store }}>{children}</ServicesContext.Provider>;
}

export function useApi(): Api {
  return useContext(ServicesContext).api;
}

// One field or operation per call, so a component re-renders only when what
// it selected changes by identity.
export function useAppStore<T>(selector: (state: AppStoreState) => T): T {
  return useContext(ServicesContext).store(selector);
}

// For effects that must read the newest state at the moment they run.
export function useStoreHandle(): AppStore {
  return useContext(ServicesContext).store;
}
