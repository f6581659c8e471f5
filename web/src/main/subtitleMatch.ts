// Which of a video's subtitle languages the settings ask for. yt-dlp names a
// language by a tag that may carry a region or script ("en-US", "zh-Hans"),
// so a chosen "en" covers "en-US" but not "eng", and letter case never
// matters.
export function languageMatches(available: string, chosen: string): boolean {
  const a = available.toLowerCase();
  const c = chosen.toLowerCase();
  return c !== '' && (a === c || a.startsWith(`${c}-`));
}

export interface MarkedLanguage {
  language: string;
  chosen: boolean;
}

// The probe's languages in the probe's order, each marked when any chosen
// language covers it.
export function markLanguages(available: readonly string[], chosen: readonly string[]): MarkedLanguage[] {
  return available.map((language) => ({
    language,
    chosen: chosen.some((c) => languageMatches(language, c)),
  }));
}
