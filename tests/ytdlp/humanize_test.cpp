// yt-dlp's error texts as the one Chinese message the user sees.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

// The site name is glued straight onto a text that opens with a space, so "Bilibili" gives
// "Bilibili 已临时限流…". Rows whose host has no name of its own pass "服务器" in its place. The
// comparison is exact, so the line breaks and the two-space indents are part of what is checked.
std::string rate_limited(std::string_view site) {
  return std::string(site) +
         " 已临时限流当前 IP（HTTP 412）。\n建议：\n"
         "  1. 等待数分钟后重试\n"
         "  2. 在「设置 → 网络 → 代理」配置一个 HTTP/SOCKS 代理\n"
         "  3. 在「设置 → 网络 → 浏览器 Cookies」选择已登录的浏览器导入 Cookie";
}
// Expected both for the number 429 and for the bare words "too many requests", in either case. A
// text that also holds 412 or the bot check gets that message instead.
const std::string too_many = "请求过于频繁（HTTP 429）。请稍后再试或使用代理。";
// The digits count wherever they stand: "got 14031 bytes" contains 403 and so must give this text.
// It also wins over a private video and over an unavailable format, even with the runtime missing.
const std::string forbidden =
    "服务器拒绝访问（HTTP 403）。可能需要登录 Cookie 或代理。请前往「设置 → 网络」配置。";
// Also the result when "Challenge solver script" appears without "skipped": that phrase alone must
// not claim the text, so the 404 on the next line decides.
const std::string not_found = "视频不存在或已被删除（HTTP 404）。";
const std::string private_video =
    "该视频为私享内容，需登录账号后观看。请在设置中导入浏览器 Cookies。";
// "age" and "restrict" may sit anywhere in the text, even inside other words: "this page is
// restricted" matches through "page".
const std::string age_limit = "该视频有年龄限制。请在设置中导入已登录的浏览器 Cookies。";
const std::string members = "该视频仅限会员观看。";
// Both "geo restricted" and "geo-blocked" must lead here.
const std::string geo = "该视频在你所在地区不可观看。请使用代理。";
// Each platform names its own package manager's command.
#ifdef __APPLE__
const std::string no_ffmpeg = "缺少 ffmpeg，无法合并视频与音频。请运行：brew install ffmpeg";
#else
// Chosen at compile time, so the code under test has to pick its command by the same platform
// split. Naming ffmpeg is not enough to get this message: the text must also say "not found" or
// "not installed", otherwise later rows decide.
const std::string no_ffmpeg = "缺少 ffmpeg，无法合并视频与音频。请运行：sudo apt install ffmpeg";
#endif
// The format error keeps this message unless two things hold together: the address is YouTube's
// and the runtime state is missing. Then no_runtime is expected instead.
const std::string no_format =
    "选择的格式不可用。尝试在首页切换到「最佳画质」或更换容器为 mkv 后重试。";
const std::string ssl = "SSL 证书验证失败。请检查系统时间是否正确。";
// One of its rows carries "[Errno -2]", a bracketed number that belongs to neither of the two
// system errors handled earlier, so the wording decides.
const std::string dns = "DNS 解析失败。请检查网络连接。";
// Reached in two ways. A warning in the text itself is enough whatever the address, as the row
// with other_site shows; a plain format error needs the YouTube address and RuntimeState::missing
// as well.
const std::string no_runtime =
    "YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno 后重试。";
// Both halves of the English sentence are needed, in their order. "you're not a bot; sign in to
// confirm your age" holds the same words the wrong way round and comes back unchanged.
const std::string bot_check =
    "YouTube 要求登录以确认你不是机器人。请在「设置 → 网络 → 浏览器 "
    "Cookies」选择已登录的浏览器后重试。";
// Recognised by the English words or by the platform's own number. The row with a literal 36
// carries the Linux value; on macOS ENAMETOOLONG is 63, so there the words have to match.
const std::string name_too_long =
    "文件名过长，系统无法保存。请在「设置 → 下载位置 → 文件名模板」中缩短模板后重试。";
// The words "No space left on device" suffice without a number, and they win over an HTTP 412 in
// the same text.
const std::string disk_full =
    "磁盘空间不足，文件无法写入。请清理磁盘空间，或在「设置 → "
    "下载位置」中选择其他下载文件夹后重试。";
// How Python names a system error of this platform, in a locale that
// translates the error's wording: only the number is left to recognise.
const std::string translated_name_too_long =
    "ERROR: unable to open for writing: [Errno " + std::to_string(ENAMETOOLONG) + "] 文件名过长";
// The table keeps only a view of this string, so it must live as long as the table and be
// initialised before it. Strings at namespace scope are built from top to bottom, so keep it above
// humanize_cases.
const std::string translated_disk_full =
    "ERROR: unable to write data: [Errno " + std::to_string(ENOSPC) + "] 设备上没有空间";

constexpr std::string_view bilibili = "https://www.bilibili.com/video/BV1xx411c7mD";
// A host without a special name: a 412 here yields "服务器", and a missing runtime changes nothing.
constexpr std::string_view other_site = "https://example.com/watch/1";
// The mobile host and youtu.be are expected to count as YouTube too, while b23.tv does not count
// as Bilibili.
constexpr std::string_view youtube = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
// Shared by rows that differ only in address and runtime state, so only those can change the
// result. The text says "[youtube]" even in the row for other_site, which still expects no_format:
// the address decides, not the text.
constexpr std::string_view format_gone =
    "ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats for a "
    "list of available formats";

// Rows fill these fields by position, so a new field belongs at the end with a default, or every
// row has to change.
struct HumanizeCase {
  // Becomes part of the test's name, so it must be unique and hold only ASCII letters, digits and
  // underscores, as GoogleTest requires.
  std::string_view name;
  // A view without ownership: give it a literal or a string at namespace scope, never a temporary.
  std::string_view error_text;
  // Also part of one result: for an unsupported link the message repeats it with its capitals
  // untouched.
  std::string_view url;
  // Owns its text, because rate_limited returns a temporary that a view would outlive.
  std::string want;
  // Last and defaulted, so that rows where the runtime plays no part can leave it out.
  RuntimeState js_runtime = RuntimeState::unknown;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HumanizeCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const HumanizeCase& c, std::ostream* os) {
  *os << c.name;
}

const HumanizeCase humanize_cases[] = {
    // A missing or too old JavaScript runtime, named by yt-dlp itself. These
    // rows come first, so that digits inside a video id cannot outvote them.
    {"no_js_runtime_warning",
     "WARNING: [youtube] No supported JavaScript runtime could be found. YouTube extraction "
     "without a JS runtime has been deprecated\nERROR: [youtube] dQw4w9WgXcQ: Requested format "
     "is not available",
     youtube, no_runtime},
    {"no_js_runtime_in_lower_case", "no supported javascript runtime", other_site, no_runtime},
    {"challenge_solving_failed", "WARNING: [youtube] [jsc] Challenge solving failed: n", youtube,
     no_runtime},
    {"challenge_solver_skipped",
     "WARNING: [youtube] [jsc] Remote challenge solver script (youtube) was skipped", youtube,
     no_runtime},
    {"challenge_solver_without_skipped_goes_on", "Challenge solver script updated\nHTTP Error 404",
     youtube, not_found},
    {"only_images", "WARNING: [youtube] dQw4w9WgXcQ: Only images are available for download",
     youtube, no_runtime},
    // System errors quote the path, which holds the title and so any words
    // or digits: these rows come before the status codes and the phrases.
    {"file_name_too_long_with_a_title_full_of_other_rows",
     "ERROR: unable to open for writing: [Errno 36] File name too long: '/home/u/Downloads/HTTP "
     "404 403 private video geo restricted only images are available 合集.mp4.part'",
     bilibili, name_too_long},
    {"file_name_too_long_in_other_words", translated_name_too_long, other_site, name_too_long},
    {"disk_full_as_yt_dlp_writes_it",
     "ERROR: unable to write data: [Errno 28] No space left on device", other_site, disk_full},
    {"disk_full_from_the_postprocessor",
     "ERROR: Postprocessing: Error writing trailer: No space left on device\nHTTP 412", bilibili,
     disk_full},
    {"disk_full_in_other_words", translated_disk_full, other_site, disk_full},
    // Only the number in its brackets counts; other numbers go on as before.
    {"errno_that_only_begins_alike", "ERROR: [Errno 280] Odd\n[Errno 3600] Odder", other_site,
     "ERROR: [Errno 280] Odd\n[Errno 3600] Odder"},
    {"only_images_before_a_403_in_the_id",
     "ERROR: [youtube] ab403cdEFgh: ONLY IMAGES ARE AVAILABLE for download", youtube, no_runtime},
    // YouTube's bot check, whatever the apostrophe.
    {"bot_check_straight_apostrophe",
     "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you're not a bot. Use "
     "--cookies-from-browser or --cookies for the authentication.",
     youtube, bot_check},
    {"bot_check_curly_apostrophe",
     "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot.", youtube, bot_check},
    {"bot_check_in_capitals", "SIGN IN TO CONFIRM YOU\u2019RE NOT A BOT", other_site, bot_check},
    {"bot_check_before_429", "HTTP Error 429\nSign in to confirm you're not a bot", youtube,
     bot_check},
    {"bot_words_in_the_wrong_order_go_on", "you're not a bot; sign in to confirm your age",
     other_site, "you're not a bot; sign in to confirm your age"},
    {"sign_in_for_age_is_not_the_bot_check",
     "ERROR: Sign in to confirm your age. This video may be inappropriate; age-restricted", youtube,
     age_limit},
    // An unavailable format while the caller found no runtime: only YouTube
    // needs one, and without that knowledge the row stays as it was.
    {"format_gone_runtime_unknown", format_gone, youtube, no_format},
    {"format_gone_runtime_found", format_gone, youtube, no_format, RuntimeState::found},
    {"format_gone_no_runtime_youtube", format_gone, youtube, no_runtime, RuntimeState::missing},
    {"no_formats_no_runtime_youtube_short_link", "ERROR: [youtube] x: No formats found",
     "https://youtu.be/dQw4w9WgXcQ", no_runtime, RuntimeState::missing},
    {"format_gone_no_runtime_other_site", format_gone, other_site, no_format,
     RuntimeState::missing},
    {"format_gone_no_runtime_bilibili", format_gone, bilibili, no_format, RuntimeState::missing},
    {"403_wins_over_no_runtime", "HTTP Error 403\nRequested format is not available", youtube,
     forbidden, RuntimeState::missing},
    {"unmatched_text_no_runtime_falls_back", "ERROR: [youtube] x: Something Odd happened", youtube,
     "ERROR: [youtube] x: Something Odd happened", RuntimeState::missing},
    // Row 1 and the site name in its template.
    {"412_bilibili",
     "ERROR: [BiliBili] BV1xx411c7mD: Unable to download JSON metadata: HTTP Error 412: "
     "Precondition Failed",
     bilibili, rate_limited("Bilibili")},
    {"412_bilibili_host_in_capitals", "HTTP Error 412", "https://WWW.BILIBILI.COM/video/BV1",
     rate_limited("Bilibili")},
    {"412_unknown_site", "HTTP Error 412: Precondition Failed", other_site, rate_limited("服务器")},
    {"412_youtube_short_link", "HTTP Error 412: Precondition Failed",
     "https://youtu.be/dQw4w9WgXcQ", rate_limited("YouTube")},
    {"412_youtube", "HTTP Error 412", "https://m.youtube.com/watch?v=1", rate_limited("YouTube")},
    {"412_pornhub", "HTTP Error 412", "https://cn.pornhub.com/view_video.php?viewkey=1",
     rate_limited("Pornhub")},
    {"412_address_without_host", "HTTP Error 412", "not an address", rate_limited("服务器")},
    {"412_bilibili_short_link_is_not_bilibili", "HTTP Error 412", "https://b23.tv/abc",
     rate_limited("服务器")},
    {"precondition_failed_without_the_code", "Precondition Failed", bilibili,
     rate_limited("Bilibili")},
    // Rows are tested in order.
    {"412_before_429", "HTTP Error 429 after HTTP Error 412", other_site, rate_limited("服务器")},
    {"429_whatever_the_site", "ERROR: HTTP Error 429: Too Many Requests", bilibili, too_many},
    {"too_many_requests_without_the_code", "too many requests", other_site, too_many},
    {"403", "ERROR: unable to download video data: HTTP Error 403: Forbidden", other_site,
     forbidden},
    {"403_inside_a_larger_number", "ERROR: got 14031 bytes, expected more", other_site, forbidden},
    {"403_before_private_video", "HTTP Error 403\nERROR: Private video", other_site, forbidden},
    {"404_from_the_loopback_server",
     "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
     "<HTTPError 404: 'Not Found'>); please report this issue on  "
     "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
     "Confirm you are on the latest version using  yt-dlp -U",
     other_site, not_found},
    {"private_video",
     "ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video",
     other_site, private_video},
    {"age_restricted", "ERROR: This video is age-restricted", other_site, age_limit},
    {"age_and_restrict_anywhere", "this page is restricted", other_site, age_limit},
    {"members_only", "ERROR: Join this channel to get access to members-only content", other_site,
     members},
    {"geo_restricted", "ERROR: The uploader made this geo restricted", other_site, geo},
    {"geo_blocked", "ERROR: geo-blocked in your country", other_site, geo},
    {"unsupported_url_keeps_the_address_as_received",
     "ERROR: Unsupported URL: http://127.0.0.1:43115/nomedia.html", "HTTPS://Example.COM/Page?A=B",
     "yt-dlp 暂不支持此链接：\nHTTPS://Example.COM/Page?A=B"},
    {"ffmpeg_not_found",
     "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path", other_site,
     no_ffmpeg},
    {"ffmpeg_not_installed", "WARNING: ffmpeg is not installed", other_site, no_ffmpeg},
    {"ffmpeg_without_either_phrase_goes_on",
     "ERROR: ffmpeg exited with code 1\nERROR: Requested format is not available", other_site,
     no_format},
    {"requested_format_from_the_loopback_server",
     "ERROR: [generic] clip: Requested format is not available. Use --list-formats for a list of "
     "available formats",
     other_site, no_format},
    {"no_formats_found", "ERROR: [xyz] 1: No formats found", other_site, no_format},
    {"ssl_certificate",
     "ERROR: [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: unable to get local "
     "issuer certificate (_ssl.c:992)",
     other_site, ssl},
    {"name_or_service_not_known", "<urlopen error [Errno -2] Name or service not known>",
     other_site, dns},
    {"nodename_nor_servname", "nodename nor servname provided, or not known", other_site, dns},
    {"dns", "DNS lookup failed", other_site, dns},
    // Row 14: the end of the text itself.
    {"last_six_lines_trimmed_in_order",
     "line 1\nline 2\n\n  line 3  \r\nline 4\n\t\nline 5\nline 6\r\n\nline 7\n   line 8\n\n",
     other_site, "line 3\nline 4\nline 5\nline 6\nline 7\nline 8"},
    {"fewer_than_six_lines", "\n  ERROR: Something Odd happened \n", other_site,
     "ERROR: Something Odd happened"},
    {"one_line_without_a_line_feed", "Oops", other_site, "Oops"},
    {"empty_text", "", other_site, "未知错误"},
    {"white_space_only", " \r\n\t\n\r\n   ", other_site, "未知错误"},
};

// Holds no state, so the tests share nothing and can run alone or in any order.
class HumanizeError : public ::testing::TestWithParam<HumanizeCase> {};

TEST_P(HumanizeError, GivesTheMessageOfTheFirstMatchingRow) {
  const HumanizeCase& c = GetParam();
  // Compares the whole message, so any change of wording or punctuation in humanize_error needs
  // the same change in the strings above.
  EXPECT_EQ(humanize_error(c.error_text, c.url, c.js_runtime), c.want);
}

// A new element in the table is enough to add a test. The name is copied into a std::string, the
// type GoogleTest expects from a name generator, and ends the full test name, which lets a filter
// such as *412_bilibili pick out one row.
INSTANTIATE_TEST_SUITE_P(Texts, HumanizeError, ::testing::ValuesIn(humanize_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::ytdlp
