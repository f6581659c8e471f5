import { useState } from 'react';
import { Cookie, Folder, Globe, LoaderCircle, RefreshCw, Save, Zap } from 'lucide-react';
import { toast } from 'sonner';
import { useAppStore } from '../lib/services';
import type { AppSettings } from '../lib/types';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { Select } from '../ui/Select';
import { ConcurrencyInput } from './ConcurrencyInput';
import { CookieTest } from './CookieTest';
import { CONTAINER_OPTIONS, QUALITY_OPTIONS, subtitlesOf } from '../lib/choices';
import {
  languagesFromText,
  languagesText,
  optionalText,
  optionsWith,
  playlistFolderOn,
  shownText,
  withField,
  withSubtitles,
} from './fields';
import type { Option } from '../ui/Select';
import { OutputDirRow } from './OutputDirRow';
import { SettingsField } from './SettingsField';
import { SettingsSection } from './SettingsSection';
import { SubtitlesSection } from './SubtitlesSection';
import { ThemeChoice } from './ThemeChoice';
import { ToggleRow } from './ToggleRow';
import { ToolsSection } from './ToolsSection';
import { autoUpdateOn } from '../lib/tools';

// The drawer's content. It stays mounted from the drawer's first opening on,
// also while the drawer is closed, so the working copy and a shown cookie-test
// result survive closing and reopening the drawer.
export function SettingsPanel() {
  const settings = useAppStore((s) => s.settings);
  if (!settings) {
    return (
      <div className="flex h-full min-h-40 items-center justify-center text-[12px] text-muted-foreground">
        加载中…
      </div>
    );
  }
  return <SettingsForm settings={settings} />;
}

function options(list: readonly Option[], value: string) {
  return optionsWith(list, value).map((option) => (
    <option key={option.value} value={option.value}>
      {option.label}
    </option>
  ));
}

function SettingsForm({ settings }: { settings: AppSettings }) {
  const submitSettings = useAppStore((s) => s.submitSettings);

  // The working copy is retaken whenever the store holds a new settings
  // record: the first load, a save from here, or a proxy enabled from the main
  // screen. Unsaved edits give way to what the backend now stores. It is done
  // while rendering, so no frame ever shows the old copy beside the new record.
  const [taken, setTaken] = useState(settings);
  const [draft, setDraft] = useState(settings);
  // The languages as typed; null while they are shown as the working copy
  // holds them. A text the rule refuses stays here and never reaches the copy.
  const [typedLanguages, setTypedLanguages] = useState<string | null>(null);
  if (taken !== settings) {
    setTaken(settings);
    setDraft(settings);
    setTypedLanguages(null);
  }

  const [saving, setSaving] = useState(false);

  const edit =
    <K extends keyof AppSettings>(key: K) =>
    (value: AppSettings[K]) =>
      setDraft((current) => withField(current, key, value));

  const subtitles = subtitlesOf(draft);
  const typed = typedLanguages === null ? null : languagesFromText(typedLanguages);
  const languagesError = typed && !typed.ok ? typed.error : null;

  const editSubtitles = (change: Parameters<typeof withSubtitles>[1]) =>
    setDraft((current) => withField(current, 'subtitles', withSubtitles(subtitlesOf(current), change)));

  const typeLanguages = (text: string) => {
    setTypedLanguages(text);
    const input = languagesFromText(text);
    if (input.ok) editSubtitles({ languages: input.languages });
  };

  const save = async () => {
    // The refused text is on screen beside its reason; saving the list it
    // replaced would tell the person something was kept that was not.
    if (languagesError) {
      toast.error('保存失败', { description: languagesError });
      return;
    }
    setSaving(true);
    try {
      await submitSettings(draft);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex-1 space-y-7 px-5 pb-6 pt-5">
        <SettingsSection icon={Folder} title="下载位置">
          <OutputDirRow value={draft.output_dir} onChange={edit('output_dir')} />
          <SettingsField label="文件名模板" hint="留默认即可">
            {(control) => (
              <Input
                {...control}
                value={draft.filename_template}
                onChange={(event) => edit('filename_template')(event.target.value)}
                placeholder="%(title)s.%(ext)s"
                spellCheck={false}
                className="font-mono text-[11.5px]"
              />
            )}
          </SettingsField>
          <div>
            <ToggleRow
              title="播放列表存入单独文件夹"
              description="列表中的视频放进以列表标题命名的文件夹"
              checked={playlistFolderOn(draft)}
              onCheckedChange={edit('playlist_folder')}
            />
          </div>
        </SettingsSection>

        <SettingsSection icon={Zap} title="默认偏好">
          <div className="grid grid-cols-2 gap-x-3 gap-y-3.5">
            <SettingsField label="默认画质">
              {(control) => (
                <Select
                  {...control}
                  value={draft.default_quality}
                  onChange={(event) => edit('default_quality')(event.target.value)}
                >
                  {options(QUALITY_OPTIONS, draft.default_quality)}
                </Select>
              )}
            </SettingsField>
            <SettingsField label="默认容器">
              {(control) => (
                <Select
                  {...control}
                  value={draft.default_container}
                  onChange={(event) => edit('default_container')(event.target.value)}
                >
                  {options(CONTAINER_OPTIONS, draft.default_container)}
                </Select>
              )}
            </SettingsField>
            <SettingsField label="并发数">
              {(control) => (
                <ConcurrencyInput
                  control={control}
                  value={draft.max_concurrent}
                  onChange={edit('max_concurrent')}
                />
              )}
            </SettingsField>
            <SettingsField label="速度限制" hint="2M / 留空">
              {(control) => (
                <Input
                  {...control}
                  value={shownText(draft.speed_limit)}
                  onChange={(event) => edit('speed_limit')(optionalText(event.target.value))}
                  placeholder="留空"
                  spellCheck={false}
                />
              )}
            </SettingsField>
          </div>
          <div>
            <ToggleRow
              title="嵌入元数据"
              description="标题/作者写入文件标签"
              checked={draft.embed_metadata}
              onCheckedChange={edit('embed_metadata')}
            />
            <ToggleRow
              title="嵌入封面"
              description="封面图嵌入文件"
              checked={draft.embed_thumbnail}
              onCheckedChange={edit('embed_thumbnail')}
            />
            <ToggleRow
              title="保存封面图"
              description="额外保存 .jpg"
              checked={draft.write_thumbnail}
              onCheckedChange={edit('write_thumbnail')}
            />
          </div>
        </SettingsSection>

        <SettingsSection icon={Globe} title="网络">
          <SettingsField
            label={
              <>
                <Globe className="h-3 w-3 shrink-0 text-muted-foreground" aria-hidden="true" /> 代理服务器
              </>
            }
            hint="例如 http://127.0.0.1:7890 / socks5://..."
          >
            {(control) => (
              <Input
                {...control}
                value={shownText(draft.proxy)}
                onChange={(event) => edit('proxy')(optionalText(event.target.value))}
                placeholder="http://127.0.0.1:7890"
                spellCheck={false}
                className="font-mono text-[11.5px]"
              />
            )}
          </SettingsField>
          <SettingsField
            label={
              <>
                <Cookie className="h-3 w-3 shrink-0 text-muted-foreground" aria-hidden="true" /> 浏览器 Cookies
              </>
            }
            hint="登录账号才能下载时使用"
          >
            {(control) => (
              <CookieTest
                control={control}
                value={draft.cookies_from_browser}
                onChange={edit('cookies_from_browser')}
              />
            )}
          </SettingsField>
        </SettingsSection>

        <SubtitlesSection
          value={subtitles}
          onChange={editSubtitles}
          languagesText={typedLanguages ?? languagesText(subtitles.languages)}
          onLanguagesTextChange={typeLanguages}
          languagesError={languagesError}
        />

        <ToolsSection autoUpdate={autoUpdateOn(draft)} onAutoUpdateChange={edit('auto_update_tools')} />

        <SettingsSection icon={RefreshCw} title="主题">
          <ThemeChoice value={draft.theme} onChange={edit('theme')} />
        </SettingsSection>
      </div>

      <footer className="sticky bottom-0 flex justify-end border-t border-card-border bg-card/[0.92] px-5 py-3 backdrop-blur">
        <Button variant="gradient" size="sm" onClick={() => void save()} disabled={saving}>
          {saving ? (
            <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
          ) : (
            <Save className="h-3.5 w-3.5" aria-hidden="true" />
          )}
          {saving ? '保存中…' : '保存'}
        </Button>
      </footer>
    </div>
  );
}
