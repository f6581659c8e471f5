import { useCallback, useEffect, useMemo, useState } from 'react';
import { useApi, useAppStore } from '../lib/services';
import { TaskStream } from '../stream/TaskStream';
import { DenoInstallerContext } from './denoInstaller';
import { FfmpegWarning } from './FfmpegWarning';
import { InstallNotice } from './InstallNotice';
import { LinkCard } from './LinkCard';
import { useOpenedLinks } from './openedLinks';
import { appendSuggestion, removeUrlFromText } from './links';
import { INITIAL_AUDIO_FORMAT, INITIAL_CONTAINER, INITIAL_QUALITY, type LinkMode } from '../lib/choices';
import { ParsedList } from './ParsedList';
import { cachedCard, cardKeys, INITIAL_CARD, startCount, type Card } from './cards';
import { ProxySuggestion } from './ProxySuggestion';
import { downloadModeFor } from './request';
import { RuntimeNotice } from './RuntimeNotice';
import { remainder, type BatchItem } from './startBatch';
import { showRuntimeNotice, updateNotice } from './toolNotices';
import { ToolStatusLine } from './ToolStatusLine';
import { UpdateNotice } from './UpdateNotice';
import { useClearYtDlpPath } from './useClearYtDlpPath';
import { useCardStates } from './useCardStates';
import { useClipboardSuggestion } from './useClipboardSuggestion';
import { useDenoInstaller, useInstaller } from './useInstaller';
import { useParseEntries } from './useParseEntries';
import { useProxySuggestion } from './useProxySuggestion';
import { useToolsUpdated } from './useToolsUpdated';
import { WelcomeHeading } from './WelcomeHeading';

// The application's working surface: notices, the link card, the cards of
// the pasted addresses and, at the foot, the task stream.
export function MainScreen() {
  const api = useApi();
  const status = useAppStore((s) => s.status);
  const settings = useAppStore((s) => s.settings);
  // A boolean, not the lists: every progress event replaces the task list,
  // and the whole screen must not render again for each of them.
  const streamEmpty = useAppStore((s) => s.tasks.length === 0 && s.history.length === 0);
  const startBatch = useAppStore((s) => s.startBatch);

  const [text, setText] = useState('');
  const [quality, setQuality] = useState(INITIAL_QUALITY);
  const [container, setContainer] = useState(INITIAL_CONTAINER);
  const [audioFormat, setAudioFormat] = useState(INITIAL_AUDIO_FORMAT);
  const [mode, setMode] = useState<LinkMode>('video');
  const [starting, setStarting] = useState(false);
  useOpenedLinks(setText, starting);

  // "Missing" and "present" both need a loaded status: while it is unknown
  // neither the install notice nor probing may start.
  const missing = status !== null && !status.installed;
  const present = status !== null && status.installed;

  const { entries, remove, clear, choose } = useParseEntries(text, present);
  const keys = useMemo(() => cardKeys(entries), [entries]);
  const probeList = useCallback((url: string) => api.probeUrl(url, true), [api]);
  const { states, actions } = useCardStates(keys, probeList);
  const cardStates = useMemo(() => keys.map((key) => states.get(key) ?? INITIAL_CARD), [keys, states]);
  const cards = useMemo(() => entries.map((entry, i) => cachedCard(entry, cardStates[i])), [entries, cardStates]);
  const clipboard = useClipboardSuggestion(text, entries);
  const installer = useInstaller();
  const deno = useDenoInstaller();
  const clearPath = useClearYtDlpPath();
  const proxy = useProxySuggestion();
  useToolsUpdated();
  // Held for the page's life only: a reload shows the notice again.
  const [runtimeDismissed, setRuntimeDismissed] = useState(false);
  const dismissRuntime = useCallback(() => setRuntimeDismissed(true), []);
  const update = updateNotice(status, settings);

  // Each new settings record (first load, a save, an enabled proxy) brings
  // its defaults back, also over a choice the user made meanwhile.
  useEffect(() => {
    if (!settings) return;
    setQuality(settings.default_quality);
    setContainer(settings.default_container);
    setAudioFormat(settings.default_audio_format);
  }, [settings]);

  const removeEntry = useCallback(
    (url: string) => {
      remove(url);
      setText((current) => removeUrlFromText(current, url));
    },
    [remove],
  );

  const pasteSuggestion = () => {
    const url = clipboard.suggestion;
    if (url === null) return;
    setText((current) => appendSuggestion(current, url));
    clipboard.clear();
  };

  // After a partly refused batch the cards keep only what is still to start.
  const keepUnstarted = (pressed: readonly Card[], pressedKeys: readonly string[], started: readonly BatchItem[]) => {
    const { remove: gone, uncheck } = remainder(pressed, started);
    for (const { card, entries: indices } of uncheck) {
      const list = pressed[card];
      if (list?.kind === 'list') actions.uncheck(pressedKeys[card]!, list.entries, indices);
    }
    for (const url of gone) removeEntry(url);
  };

  const start = () => {
    const pressed = cards;
    const pressedKeys = keys;
    void startBatch({
      cards: pressed,
      mode: downloadModeFor({ linkMode: mode, quality, container, audioFormat }),
      setStarting,
      onAllStarted: () => {
        setText('');
        clear();
      },
      onPartlyStarted: (started) => keepUnstarted(pressed, pressedKeys, started),
    });
  };

  // Recounted only when a card changed, not at every keystroke.
  const count = useMemo(() => startCount(cards), [cards]);
  // Something is parsed, yet nothing would start: lists with no entry checked.
  const nothingChosen = count === 0 && cards.some((card) => card.kind !== 'none');

  return (
    <DenoInstallerContext.Provider value={deno}>
      <div className="animate-fade-in mx-auto flex w-full min-w-0 max-w-[680px] flex-col gap-5 px-6 pb-12 pt-6">
        {missing && (
          <InstallNotice
            installing={installer.installing}
            percent={installer.percent}
            onInstall={installer.install}
          />
        )}
        {showRuntimeNotice(status) && !runtimeDismissed && (
          <RuntimeNotice
            installing={deno.installing}
            percent={deno.percent}
            onInstall={deno.install}
            onDismiss={dismissRuntime}
          />
        )}
        {update && (
          <UpdateNotice
            notice={update}
            installing={installer.installing}
            percent={installer.percent}
            onUpdate={installer.update}
            clearing={clearPath.clearing}
            onClearPath={clearPath.clear}
          />
        )}
        {proxy.suggestion && !missing && (
          <ProxySuggestion candidate={proxy.suggestion} onEnable={proxy.enable} onDismiss={proxy.dismiss} />
        )}
        {streamEmpty && entries.length === 0 && !missing && <WelcomeHeading />}
        <LinkCard
          text={text}
          onTextChange={setText}
          mode={mode}
          onModeChange={setMode}
          quality={quality}
          onQualityChange={setQuality}
          container={container}
          onContainerChange={setContainer}
          audioFormat={audioFormat}
          onAudioFormatChange={setAudioFormat}
          starting={starting}
          showStart={entries.length > 0}
          count={count}
          nothingChosen={nothingChosen}
          startDisabled={missing}
          onStart={start}
          suggestion={clipboard.suggestion}
          onPasteSuggestion={pasteSuggestion}
          onDismissSuggestion={clipboard.clear}
        />
        {entries.length > 0 && (
          <ParsedList
            entries={entries}
            keys={keys}
            cards={cards}
            states={cardStates}
            actions={actions}
            onRemove={removeEntry}
            onChooseFormat={choose}
          />
        )}
        {present && status.ffmpeg_installed && entries.length === 0 && (
          <ToolStatusLine version={status.version} runtime={status.js_runtime} />
        )}
        {present && !status.ffmpeg_installed && <FfmpegWarning />}
        <TaskStream />
      </div>
    </DenoInstallerContext.Provider>
  );
}
