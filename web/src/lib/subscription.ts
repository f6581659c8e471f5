import type { Unlisten } from './bridge';

// Holds an event subscription for the life of its owner and returns the
// owner's cleanup. The subscription may settle only after the owner has gone
// (a quick unmount, or strict mode's trial mount); its unsubscribe is then
// called the moment it arrives, so no handler outlives its owner.
export function holdSubscription(
  pending: Promise<Unlisten>,
  onError: (reason: unknown) => void,
): () => void {
  let release: Unlisten | null = null;
  let gone = false;
  pending.then((unlisten) => {
    if (gone) unlisten();
    else release = unlisten;
  }, onError);
  return () => {
    gone = true;
    release?.();
  };
}
