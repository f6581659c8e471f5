import { Captions } from 'lucide-react';
import type { SubtitlesOption } from '../lib/types';
import { Input } from '../ui/Input';
import { SettingsField } from './SettingsField';
import { SettingsSection } from './SettingsSection';
import { ToggleRow } from './ToggleRow';

export interface SubtitlesSectionProps {
  value: SubtitlesOption;
  onChange: (change: Partial<SubtitlesOption>) => void;
  // The languages as typed, kept apart from the record so that a text the
  // rule refuses stays in the field while the person mends it.
  languagesText: string;
  onLanguagesTextChange: (text: string) => void;
  languagesError: string | null;
}

// Which subtitles every download asks for.
export function SubtitlesSection({
  value,
  onChange,
  languagesText,
  onLanguagesTextChange,
  languagesError,
}: SubtitlesSectionProps) {
  return (
    <SettingsSection icon={Captions} title="字幕">
      <div>
        <ToggleRow
          title="下载字幕"
          description="按下面的语言获取视频提供的字幕"
          checked={value.enabled}
          onCheckedChange={(enabled) => onChange({ enabled })}
        />
      </div>
      <SettingsField label="字幕语言" hint="用逗号或空格分隔，例如 zh-Hans, en" error={languagesError}>
        {(control) => (
          <Input
            {...control}
            value={languagesText}
            onChange={(event) => onLanguagesTextChange(event.target.value)}
            placeholder="zh-Hans, en"
            spellCheck={false}
            className="font-mono text-[11.5px] aria-[invalid=true]:border-danger/60"
          />
        )}
      </SettingsField>
      <div>
        <ToggleRow
          title="包含自动生成字幕"
          description="没有人工字幕时使用平台自动生成的"
          checked={value.auto_generated}
          onCheckedChange={(auto_generated) => onChange({ auto_generated })}
        />
        <ToggleRow
          title="嵌入到视频文件"
          description="字幕写入视频文件，不另存字幕文件"
          checked={value.embed}
          onCheckedChange={(embed) => onChange({ embed })}
        />
      </div>
    </SettingsSection>
  );
}
