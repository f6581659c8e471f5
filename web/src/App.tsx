import { useEffect, useState } from 'react';
import { Download, FolderOpen, Gauge, Layers, Palette, Film } from 'lucide-react';
import { Toaster } from 'sonner';
import { api } from './lib/api';
import { appStore } from './lib/store';
import type { AppSettings, Theme } from './lib/types';

const THEME_LABELS: Record<Theme, string> = {
  light: '浅色',
  system: '跟随系统',
  dark: '深色',
};

function qualityLabel(quality: string): string {
  return quality === 'best' ? '最佳画质' : `${quality}p`;
}

function SettingsSummary({ settings }: { settings: AppSettings }) {
  const rows = [
    { icon: FolderOpen, label: '下载目录', value: settings.output_dir, key: 'output_dir' },
    { icon: Film, label: '默认画质', value: qualityLabel(settings.default_quality), key: 'default_quality' },
    { icon: Layers, label: '默认格式', value: settings.default_container.toUpperCase(), key: 'default_container' },
    { icon: Gauge, label: '同时下载', value: `${settings.max_concurrent} 个`, key: 'max_concurrent' },
    { icon: Palette, label: '主题', value: THEME_LABELS[settings.theme] ?? settings.theme, key: 'theme' },
  ];
  return (
    <dl className="divide-y divide-border">
      {rows.map(({ icon: Icon, label, value, key }) => (
        <div key={key} className="flex items-center gap-3 py-3" data-testid={`setting-${key}`}>
          <Icon className="h-4 w-4 shrink-0 text-amber-accent" aria-hidden />
          <dt className="w-20 shrink-0 text-[13px] text-muted-foreground">{label}</dt>
          <dd className="num min-w-0 truncate text-[13px] font-medium" title={value}>
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export default function App() {
  const settings = appStore((s) => s.settings);
  const status = appStore((s) => s.status);
  const initialize = appStore((s) => s.initialize);
  const applyProgress = appStore((s) => s.applyProgress);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let alive = true;
    void initialize().then(() => {
      if (alive) setReady(true);
    });
    return () => {
      alive = false;
    };
  }, [initialize]);

  // The subscription may settle after an unmount; its unsubscribe is then
  // called as soon as it arrives so no handler outlives the page's root.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    api
      .onDownloadProgress(applyProgress)
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch((err: unknown) => console.error('进度订阅失败', err));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [applyProgress]);

  return (
    <div className="flex h-full flex-col bg-background text-foreground">
      <div className="h-11 shrink-0" aria-hidden />
      <main className="flex flex-1 items-start justify-center overflow-auto px-8 pb-10 pt-6">
        <section className="w-full max-w-xl rounded-lg border border-card-border bg-card p-6 shadow-sm">
          <header className="mb-5 flex items-center gap-3">
            <span className="flex h-10 w-10 items-center justify-center rounded-md bg-gradient-to-br from-amber-600 via-yellow-600 to-yellow-500 text-white shadow-[0_4px_14px_rgba(202,138,4,0.35)]">
              <Download className="h-5 w-5" aria-hidden />
            </span>
            <div className="min-w-0">
              <h1 className="text-xl font-semibold tracking-tight" data-testid="app-title">
                Tessaro下载器
              </h1>
              <p className="text-xs text-muted-foreground" data-testid="ytdlp-status">
                {!ready
                  ? '正在检查 yt-dlp…'
                  : status?.installed
                    ? `yt-dlp ${status.version ? `${status.version} ` : ''}已就绪`
                    : '未找到 yt-dlp'}
              </p>
            </div>
          </header>

          <div data-testid="settings">
            {!ready ? (
              <p className="py-3 text-[13px] text-muted-foreground">正在加载设置…</p>
            ) : settings ? (
              <SettingsSummary settings={settings} />
            ) : (
              <p className="py-3 text-[13px] text-danger" role="alert">
                设置加载失败
              </p>
            )}
          </div>
        </section>
      </main>
      <Toaster
        position="bottom-right"
        theme="system"
        richColors
        closeButton
        visibleToasts={3}
        duration={4000}
      />
    </div>
  );
}
