import { useAppStore } from '../lib/services';
import { subtitlesOf } from '../lib/choices';
import { markLanguages } from './subtitleMatch';

// The subtitle languages a probed video offers, in the probe's order; those
// the settings ask for stand out, and say so to a screen reader and a
// pointer as well as by colour.
export function SubtitleLine({ languages }: { languages: readonly string[] }) {
  const chosen = useAppStore((s) => subtitlesOf(s.settings).languages);
  const marked = markLanguages(languages, chosen);
  return (
    <div className="mt-1 truncate text-[10.5px] leading-4 text-muted-foreground" title={`字幕: ${languages.join(', ')}`}>
      字幕:{' '}
      {marked.map(({ language, chosen: wanted }, index) => (
        <span key={index}>
          {index > 0 && ', '}
          {wanted ? (
            <span className="font-semibold text-amber-accent" title="符合所选字幕语言">
              {language}
              <span className="sr-only">（已选）</span>
            </span>
          ) : (
            language
          )}
        </span>
      ))}
    </div>
  );
}
