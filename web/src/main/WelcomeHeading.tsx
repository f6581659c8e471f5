import { AppLogo } from '../ui';

export function WelcomeHeading() {
  return (
    <div className="flex flex-col items-center gap-2 text-center">
      <AppLogo size={32} />
      <h2 className="text-[20px] font-bold tracking-tight">粘贴链接，开始下载</h2>
      <p className="text-[12px] text-muted-foreground">支持单个或多个链接，自动解析视频信息</p>
    </div>
  );
}
