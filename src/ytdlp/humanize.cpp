// yt-dlp's English diagnostics as one Chinese message with advice. The tests
// are plain substrings of the lower-cased text: yt-dlp's wording changes
// between versions and sites, its key words and status codes do not.
#include <cerrno>
#include <deque>
#include <string>

#include "helpers.hpp"
#include "ytdlp/white_space.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace {

constexpr std::string_view missing_js_runtime =
    "YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno 后重试。";

std::string_view site_name(std::string_view url) {
  const std::string host = host_of(url).value_or("");
  auto has = [&](std::string_view part) { return host.find(part) != std::string::npos; };
  if (has("bilibili")) return "Bilibili";
  if (has("pornhub")) return "Pornhub";
  if (has("youtube") || has("youtu.be")) return "YouTube";
  return "服务器";
}

// How Python writes a system error's number in its text ("[Errno 36] File
// name too long"), lower-cased like the text it is looked for in.
std::string errno_mark(int number) {
  return "[errno " + std::to_string(number) + "]";
}

// The last six non-blank lines of the text as received, trimmed, in their
// order: the end of yt-dlp's output is where its reason stands.
std::string last_lines(std::string_view text) {
  constexpr std::size_t wanted = 6;
  std::deque<std::string_view> kept;
  std::size_t end = text.size();
  while (kept.size() < wanted) {
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) kept.push_front(line);
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  if (kept.empty()) return "未知错误";
  std::string message;
  for (std::string_view line : kept) {
    if (!message.empty()) message += '\n';
    message += line;
  }
  return message;
}

}  // namespace

std::string humanize_error(std::string_view error_text, std::string_view url,
                           RuntimeState js_runtime) {
  const std::string text = ascii_lower(error_text);
  auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // Whether `second` stands somewhere after an occurrence of `first`.
  auto has_in_order = [&](std::string_view first, std::string_view second) {
    const std::size_t at = text.find(first);
    return at != std::string::npos && text.find(second, at + first.size()) != std::string::npos;
  };

  // A system error quotes the path it failed on, and that path holds the
  // title, in which any digits or words can stand ("404", "private video").
  // So these two come before every other row, whose words such a title can
  // hold; the failure is the system's, whatever else was said. The errno
  // numbers are the ones of this system, on which yt-dlp runs too (36 and 28
  // on Linux, 63 and 28 on macOS); the system's own wording names them as well.
  if (has("file name too long") || has(errno_mark(ENAMETOOLONG)))
    return "文件名过长，系统无法保存。请在「设置 → 下载位置 → 文件名模板」中缩短模板后重试。";
  if (has("no space left on device") || has(errno_mark(ENOSPC)))
    return "磁盘空间不足，文件无法写入。"
           "请清理磁盘空间，或在「设置 → 下载位置」中选择其他下载文件夹后重试。";

  // These phrases name their cause exactly, so they come before the rows that
  // test for bare status codes: a video id such as "x403y" in the same text
  // must not turn a missing runtime into a refusal. Without a JavaScript
  // runtime (or with one too old) yt-dlp cannot solve YouTube's challenges and
  // finds only some formats or only images.
  if (has("no supported javascript runtime") || has("challenge solving failed") ||
      (has("challenge solver") && has("skipped")) || has("only images are available"))
    return std::string(missing_js_runtime);
  // YouTube writes the apostrophe of "you're" either straight or curly, so
  // only the words on both sides of it are tested.
  if (has_in_order("sign in to confirm you", "re not a bot"))
    return "YouTube 要求登录以确认你不是机器人。"
           "请在「设置 → 网络 → 浏览器 Cookies」选择已登录的浏览器后重试。";

  if (has("412") || has("precondition failed"))
    return std::string(site_name(url)) +
           " 已临时限流当前 IP（HTTP 412）。\n建议：\n"
           "  1. 等待数分钟后重试\n"
           "  2. 在「设置 → 网络 → 代理」配置一个 HTTP/SOCKS 代理\n"
           "  3. 在「设置 → 网络 → 浏览器 Cookies」选择已登录的浏览器导入 Cookie";
  if (has("429") || has("too many requests"))
    return "请求过于频繁（HTTP 429）。请稍后再试或使用代理。";
  if (has("403") || has("forbidden"))
    return "服务器拒绝访问（HTTP 403）。可能需要登录 Cookie 或代理。请前往「设置 → 网络」配置。";
  if (has("404")) return "视频不存在或已被删除（HTTP 404）。";
  if (has("private") && has("video"))
    return "该视频为私享内容，需登录账号后观看。请在设置中导入浏览器 Cookies。";
  if (has("age") && has("restrict"))
    return "该视频有年龄限制。请在设置中导入已登录的浏览器 Cookies。";
  if (has("members") && has("only")) return "该视频仅限会员观看。";
  if (has("geo") && (has("restrict") || has("block")))
    return "该视频在你所在地区不可观看。请使用代理。";
  if (has("unsupported url")) return "yt-dlp 暂不支持此链接：\n" + std::string(url);
  if (has("ffmpeg") && (has("not found") || has("install")))
    return "缺少 ffmpeg，无法合并视频与音频。请运行：" + std::string(ffmpeg_install_command);
  if (has("requested format is not available") || has("no formats found")) {
    // Downloads run with --no-warnings, so a YouTube failure for want of a
    // runtime looks like any unavailable format; the caller's knowledge that
    // none was found tells the two apart.
    if (js_runtime == RuntimeState::missing && site_name(url) == "YouTube")
      return std::string(missing_js_runtime);
    return "选择的格式不可用。尝试在首页切换到「最佳画质」或更换容器为 mkv 后重试。";
  }
  if (has("ssl") && has("certificate")) return "SSL 证书验证失败。请检查系统时间是否正确。";
  if (has("name or service not known") || has("nodename nor servname") || has("dns"))
    return "DNS 解析失败。请检查网络连接。";
  return last_lines(error_text);
}

}  // namespace tessaro::ytdlp
