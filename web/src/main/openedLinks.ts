// Links handed to the program from outside (a later start with addresses, a
// browser's "open with") join what the link box already holds.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { useApi } from '../lib/services';
import { holdSubscription } from '../lib/subscription';
import { splitUrls } from './links';

// The handed-over addresses go through the same rule as pasted text, so only
// what a paste would have probed arrives. Each goes on a line of its own after
// the text; an address the text holds already is left out, since handing the
// same link over twice (a second click on "open with") is not a wish for two
// downloads of it.
export function appendOpenedUrls(text: string, urls: readonly string[]): string {
  const present = new Set(splitUrls(text));
  const added = splitUrls(urls.join('\n')).filter((url) => !present.has(url));
  if (added.length === 0) return text;
  const kept = text.replace(/\s+$/, '');
  return kept.length > 0 ? `${kept}\n${added.join('\n')}` : added.join('\n');
}

// Appends every hand-over to the link text for as long as the screen lives;
// the text's change then probes the new addresses as a paste would. While a
// batch is starting the text is locked and is emptied when the batch has
// started, so links that arrive meanwhile wait and land after that.
export function useOpenedLinks(setText: Dispatch<SetStateAction<string>>, starting: boolean): void {
  const api = useApi();
  const [waiting, setWaiting] = useState<readonly string[]>([]);

  useEffect(
    () =>
      holdSubscription(
        api.onOpenUrls(({ urls }) => setWaiting((current) => [...current, ...urls])),
        () => undefined,
      ),
    [api],
  );

  useEffect(() => {
    if (starting || waiting.length === 0) return;
    setText((current) => appendOpenedUrls(current, waiting));
    setWaiting([]);
  }, [starting, waiting, setText]);
}
