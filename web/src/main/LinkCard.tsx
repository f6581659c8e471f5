import { useLayoutEffect, useRef } from 'react';
import { Link } from 'lucide-react';
import { ClipboardChip } from './ClipboardChip';
import { CompactSelect } from './CompactSelect';
import { ModeTabs } from './ModeTabs';
import { AUDIO_FORMAT_OPTIONS, LINK_CONTAINER_OPTIONS, LINK_QUALITY_OPTIONS, type LinkMode } from '../lib/choices';
import { optionsWith } from '../settings/fields';
import { StartButton } from './StartButton';

const PLACEHOLDERS: Record<LinkMode, string> = {
  video: '粘贴链接（一行一个），自动解析视频信息',
  short: '粘贴抖音 / 小红书 / TikTok 链接，自动去水印',
  // The addresses are the same pages as for video; only what is kept differs.
  audio: '粘贴链接（一行一个），自动解析视频信息',
};

// Beyond this many lines the text area stops growing and scrolls instead, so
// a long paste cannot push the cards out of sight.
const MAX_LINES = 12;

export interface LinkCardProps {
  text: string;
  onTextChange: (text: string) => void;
  mode: LinkMode;
  onModeChange: (mode: LinkMode) => void;
  quality: string;
  onQualityChange: (quality: string) => void;
  container: string;
  onContainerChange: (container: string) => void;
  audioFormat: string;
  onAudioFormatChange: (format: string) => void;
  starting: boolean;
  // The start button shows only while there are cards.
  showStart: boolean;
  // What the button would start: one per video card, the checked entries of
  // each list card.
  count: number;
  // Cards are parsed, but every list has nothing checked.
  nothingChosen: boolean;
  startDisabled: boolean;
  onStart: () => void;
  suggestion: string | null;
  onPasteSuggestion: () => void;
  onDismissSuggestion: () => void;
}

export function LinkCard(props: LinkCardProps) {
  const { text, mode, starting } = props;
  const area = useRef<HTMLTextAreaElement>(null);

  // Measured before paint so the area never flashes at the wrong height.
  // Collapsing first lets the natural height shrink again after a deletion.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    const lineHeight = Number.parseFloat(getComputedStyle(el).lineHeight) || 20;
    const cap = lineHeight * MAX_LINES;
    const natural = el.scrollHeight;
    // Nothing laid out (hidden, or no layout engine at all): leave the
    // height to the style sheet rather than collapsing the area.
    if (natural === 0) {
      el.style.height = '';
      return;
    }
    el.style.height = `${Math.min(natural, cap)}px`;
    el.style.overflowY = natural > cap ? 'auto' : 'hidden';
  }, [text]);

  return (
    <div className="lume rounded-lg border border-card-border bg-card shadow-[0_1px_2px_rgba(0,0,0,0.04),0_4px_16px_rgba(0,0,0,0.04)] transition-[box-shadow,border-color] duration-200 focus-within:border-amber-accent/40 focus-within:shadow-[0_2px_6px_rgba(0,0,0,0.06),0_12px_32px_rgba(0,0,0,0.1)]">
      <div className="flex items-start gap-2.5 px-4 pb-2 pt-3.5">
        <Link className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
        <textarea
          ref={area}
          rows={1}
          aria-label="链接"
          value={text}
          disabled={starting}
          placeholder={PLACEHOLDERS[mode]}
          onChange={(event) => props.onTextChange(event.target.value)}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          className="min-w-0 flex-1 resize-none overflow-hidden border-0 bg-transparent p-0 text-[13px] leading-5 text-foreground outline-none placeholder:text-muted-foreground/55 disabled:cursor-not-allowed disabled:opacity-60"
        />
      </div>

      {props.suggestion !== null && (
        <div className="px-3 pb-2">
          <ClipboardChip
            url={props.suggestion}
            onPaste={props.onPasteSuggestion}
            onDismiss={props.onDismissSuggestion}
          />
        </div>
      )}

      <div className="flex items-center gap-2 border-t border-card-border px-3 py-2">
        <ModeTabs mode={mode} onChange={props.onModeChange} />
        {mode === 'audio' ? (
          // A default written into the settings file by hand may be none of
          // the offered formats; it is shown as it is, and sent as it is.
          <CompactSelect
            label="音频格式"
            value={props.audioFormat}
            options={optionsWith(AUDIO_FORMAT_OPTIONS, props.audioFormat)}
            onChange={props.onAudioFormatChange}
          />
        ) : (
          <>
            <CompactSelect
              label="画质"
              value={props.quality}
              options={LINK_QUALITY_OPTIONS}
              onChange={props.onQualityChange}
            />
            <CompactSelect
              label="格式"
              value={props.container}
              options={LINK_CONTAINER_OPTIONS}
              onChange={props.onContainerChange}
            />
          </>
        )}
        <div className="flex-1" />
        {props.showStart && (
          <StartButton
            count={props.count}
            nothingChosen={props.nothingChosen}
            starting={starting}
            disabled={props.startDisabled || props.nothingChosen}
            onStart={props.onStart}
          />
        )}
      </div>
    </div>
  );
}
