// Text handling of the link area: which addresses it holds, how an address is
// taken out of it, and what the clipboard may offer for it.
import { isHttpUrl } from '../lib/format';

// Pieces are separated by any run of line breaks, commas and white space, so
// addresses pasted from a list, a sentence or a spreadsheet all come apart.
const SEPARATORS = /[\s,]+/;

// The split leaves no white space inside a piece; only the empty pieces at
// either end of the text need dropping.
function pieces(text: string): string[] {
  return text.split(SEPARATORS).filter((piece) => piece.length > 0);
}

// Every http(s) address in text order. A repeated address stays once per
// occurrence: each occurrence gets its own card.
export function splitUrls(text: string): string[] {
  return pieces(text).filter(isHttpUrl);
}

// Takes every occurrence of one address out of the text and lays the rest out
// one piece per line. Words that are not addresses are the user's and stay.
export function removeUrlFromText(text: string, url: string): string {
  return pieces(text)
    .filter((piece) => piece !== url)
    .join('\n');
}

// The suggestion goes on a line of its own unless the text holds nothing yet.
export function appendSuggestion(text: string, url: string): string {
  return text.trim().length > 0 ? `${text}\n${url}` : url;
}

// What the clipboard chip offers for the clipboard's text: an address that is
// neither typed already nor shown as a card, or nothing.
export function clipboardSuggestion(
  clipText: string,
  linkText: string,
  entries: readonly { url: string }[],
): string | null {
  const candidate = clipText.trim();
  if (candidate.length === 0 || !isHttpUrl(candidate)) return null;
  if (linkText.includes(candidate)) return null;
  if (entries.some((entry) => entry.url === candidate)) return null;
  return candidate;
}
