// The argument list of one yt-dlp download, and the per-site headers that
// some services need before they hand out their media.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "helpers.hpp"
#include "url.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

// --- the sites with rules of their own ----------------------------------------
// Tested in this order; the first rule with a suffix that ends the host wins.
// The test is a plain suffix test, so "notyoutube.com" counts as YouTube and
// "xnxx.com" would count as X if the rule for it did not come first.

enum class Site { bilibili, adult, youtube, x, douyin, kuaishou, xiaohongshu };

struct SiteRule {
  Site site;
  std::vector<std::string_view> suffixes;
  // The site's home page, sent as referer (and origin). "{}" stands for the
  // host of the address being fetched.
  std::string_view home;
};

const std::vector<SiteRule> kSiteRules = {
    {Site::bilibili, {"bilibili.com", "b23.tv"}, "https://www.bilibili.com/"},
    {Site::adult, {"pornhub.com", "xvideos.com", "xnxx.com"}, "https://www.{}/"},
    {Site::youtube, {"youtube.com", "youtu.be"}, ""},  // sends no referer
    {Site::x, {"x.com", "twitter.com"}, "https://x.com/"},
    {Site::douyin, {"douyin.com", "iesdouyin.com"}, "https://www.douyin.com/"},
    {Site::kuaishou, {"kuaishou.com"}, "https://www.kuaishou.com/"},
    {Site::xiaohongshu, {"xiaohongshu.com", "xhslink.com"}, "https://www.xiaohongshu.com/"},
};

// Sent to every recognised host: some sites answer a bare client with an
// error page or a lower quality.
constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/127.0.0.0 Safari/537.36";

// Options that run programs, load code, read further options or URLs from
// files, or rewrite fields with user patterns; none of them belongs in a text
// field. "--config-locations" to "--use-postprocessor" are yt-dlp's current
// names for the same powers: the real name behind "--config-location", the
// new names of the external-downloader pair, and the post-processor option
// that reaches the Exec post-processor. "--netrc-cmd" runs a command for the
// credentials, "--ffmpeg-location" (and its old name "--avconv-location")
// names the program to run, and "--plugin-dirs" loads code.
constexpr std::array<std::string_view, 17> kBlockedOptions = {
    "--exec",
    "--exec-before-download",
    "--exec-after-download",
    "--external-downloader",
    "--external-downloader-args",
    "--batch-file",
    "--config-location",
    "--load-info-json",
    "--parse-metadata",
    "--config-locations",
    "--downloader",
    "--downloader-args",
    "--use-postprocessor",
    "--netrc-cmd",
    "--ffmpeg-location",
    "--avconv-location",
    "--plugin-dirs",
};

// Whole names of harmless options that begin like a refused one. yt-dlp
// takes an exact name before an abbreviation, so "--netrc" (read the .netrc
// file) stays "--netrc" and never becomes "--netrc-cmd".
constexpr std::array<std::string_view, 1> kHarmlessExactNames = {"--netrc"};

// yt-dlp reads its options with Python's optparse, which takes any
// unambiguous beginning of a long option for the whole: "--exec-b cmd" runs
// cmd like "--exec-before-download cmd" does. Beginnings of at least this many
// characters after "--" are refused as well; shorter ones are either
// ambiguous to yt-dlp or too short to tell apart from harmless options.
constexpr std::size_t kShortestRefusedPrefix = 2 + 4;

// Puts `value` into every "{}" of `pattern`.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  while (true) {
    auto at = pattern.find("{}");
    out += pattern.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += value;
    pattern.remove_prefix(at + 2);
  }
}

bool is_blocked(std::string_view text) {
  std::string lowered = ascii_lower(text);
  std::string_view option = lowered;
  option = option.substr(0, option.find('='));
  if (std::ranges::find(kHarmlessExactNames, option) != kHarmlessExactNames.end()) return false;
  for (std::string_view blocked : kBlockedOptions) {
    if (option == blocked) return true;
    if (option.size() >= kShortestRefusedPrefix && blocked.starts_with(option)) return true;
  }
  return false;
}

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (auto text : more) args.emplace_back(text);
}

void add_site_args(std::vector<std::string>& args, const SiteRule& rule, std::string_view host) {
  switch (rule.site) {
    case Site::bilibili: {
      std::string_view origin = rule.home.substr(0, rule.home.size() - 1);
      append(args, {"--referer", rule.home});
      args.push_back("--add-header");
      args.push_back("Origin:" + std::string(origin));
      append(args, {"--add-header", "Accept-Language:zh-CN,zh;q=0.9,en;q=0.8", "--add-header",
                    "Sec-Fetch-Mode:navigate", "--extractor-args", "bilibili:format=html5"});
      break;
    }
    case Site::adult:
      append(args, {"--impersonate", "chrome", "--age-limit", "99", "--referer"});
      args.push_back(fill(rule.home, host));
      append(args, {"--add-header", "Accept-Language:en-US,en;q=0.9"});
      break;
    case Site::youtube:
      append(args, {"--extractor-args", "youtube:player_client=web,web_safari"});
      break;
    case Site::douyin:
      append(args, {"--referer", rule.home, "--add-header", "Accept-Language:zh-CN,zh;q=0.9"});
      break;
    case Site::x:
    case Site::kuaishou:
    case Site::xiaohongshu:
      append(args, {"--referer", rule.home});
      break;
  }
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<std::string> host_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string host = ascii_lower(parsed->host);
  std::string_view rest = host;
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return std::string(rest);
}

std::vector<std::string> site_specific_args(std::string_view url) {
  auto host = host_of(url);
  if (!host) return {};
  std::vector<std::string> args = {"--user-agent", std::string(kBrowserUserAgent)};
  for (const auto& rule : kSiteRules) {
    for (std::string_view suffix : rule.suffixes) {
      if (host->ends_with(suffix)) {
        add_site_args(args, rule, *host);
        return args;
      }
    }
  }
  return args;
}

std::optional<std::string> chosen_proxy(const DownloadRequest& request,
                                        const AppSettings& settings) {
  return request.proxy ? request.proxy : settings.proxy;
}

std::vector<std::string> build_args(const DownloadRequest& request, const AppSettings& settings,
                                    const std::vector<std::string>& run_options) {
  std::string_view dir = request.output_dir;
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::string& name =
      request.filename_template ? *request.filename_template : settings.filename_template;
  std::string output = std::string(dir) + "/" + name;

  std::vector<std::string> args;
  append(args, {"--newline", "--no-call-home", "--progress", "--no-warnings"});
  append(args, {"--retries", "5", "--fragment-retries", "5", "--socket-timeout", "20"});
  append(args, {"--concurrent-fragments", "8", "--http-chunk-size", "10M"});
  // Audio is left out: the remuxer would put the extracted MP3 or M4A back
  // into an .mp4 file.
  if (!std::holds_alternative<AudioMode>(request.mode)) append(args, {"--remux-video", "mp4/mkv"});

  auto site = site_specific_args(request.url);
  args.insert(args.end(), std::make_move_iterator(site.begin()),
              std::make_move_iterator(site.end()));

  std::visit(
      Overloaded{
          [&](const VideoMode& video) {
            args.push_back("-f");
            if (video.quality == "best")
              args.push_back("bv*+ba/b/bestvideo+bestaudio/best");
            else
              args.push_back(
                  fill("bv*[height<={}]+ba/b[height<={}]/bv[height<={}]+ba/best[height<={}]/best",
                       video.quality));
            append(args, {"--merge-output-format", video.container});
          },
          [&](const AudioMode& audio) {
            append(args, {"-x", "--audio-format", audio.format, "--audio-quality", audio.quality});
          },
          [&](const CustomMode& custom) {
            append(args, {"-f", custom.format_selector});
          },
      },
      request.mode);

  append(args, {"-o", output});

  if (request.embed_metadata) args.push_back("--embed-metadata");
  if (request.embed_thumbnail) args.push_back("--embed-thumbnail");
  if (request.write_thumbnail) args.push_back("--write-thumbnail");

  const auto& subs = request.subtitles;
  if (subs.enabled) {
    args.push_back("--write-subs");
    if (subs.auto_generated) args.push_back("--write-auto-subs");
    if (!subs.languages.empty()) {
      std::string joined;
      for (const auto& language : subs.languages) {
        if (!joined.empty()) joined += ',';
        joined += language;
      }
      append(args, {"--sub-langs", joined});
    }
    if (subs.embed) args.push_back("--embed-subs");
  }

  if (!request.playlist_items)
    args.push_back("--no-playlist");
  else if (!request.playlist_items->empty())
    append(args, {"--playlist-items", *request.playlist_items});

  // The request's value wins even when empty: that is how one download
  // turns off a limit, proxy or browser that the settings hold.
  auto add_chosen = [&](std::string_view option, const std::optional<std::string>& own,
                        const std::optional<std::string>& fallback) {
    const auto& chosen = own ? own : fallback;
    if (chosen && !chosen->empty()) append(args, {option, *chosen});
  };
  add_chosen("--limit-rate", request.speed_limit, settings.speed_limit);
  // A proxy with a user name or password reaches the child through its
  // environment (proxy_environment) instead: the command line is public.
  if (auto proxy = chosen_proxy(request, settings); proxy && !proxy_has_credentials(*proxy))
    add_chosen("--proxy", proxy, std::nullopt);
  add_chosen("--cookies-from-browser", request.cookies_from_browser, settings.cookies_from_browser);

  // This run's own options: where yt-dlp reports the finished file.
  args.insert(args.end(), run_options.begin(), run_options.end());

  for (const auto& extra : request.extra_args) {
    if (extra.empty()) continue;
    if (is_blocked(extra)) {
      ytdlp_logger()->warn("已拦截危险参数: {}", extra);
      continue;
    }
    args.push_back(extra);
  }

  args.push_back(request.url);
  return args;
}

}  // namespace tessaro::ytdlp
