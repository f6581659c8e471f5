// The argument list of one yt-dlp download (our options, the allowed extra
// arguments, then "--" and the address), and the per-site headers that some
// services need before they hand out their media.
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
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

// The extra arguments a request may carry, by allowlist. A list of refused
// names cannot be complete: yt-dlp takes any unambiguous beginning of a long
// option for the whole, reads bundled and attached short options ("-aFILE"),
// lets "--alias" define new options, and every release adds options that
// write files or run programs. So only the options below pass, by their exact
// full name (as yt-dlp spells it, capitals included); each one only chooses
// among what yt-dlp fetches and how: formats and their order, retries and
// rates, pauses, subtitles, chapters and SponsorBlock, embedded metadata and
// thumbnails, geo and extractor choices, and the "--no-" switches of these.
// None of them takes a file, a folder or a program as its value. A name that
// yt-dlp gains later is refused until someone adds it here. The short names
// are the few whose long names are allowed, and only standing alone: an
// attached value ("-fbest") or a bundle ("-xk") is refused rather than read
// the way optparse would.
constexpr ExtraOption kAllowedExtraOptions[] = {
    // Format selection and sorting, and the containers it ends in.
    {"-f", true},
    {"--format", true},
    {"-S", true},
    {"--format-sort", true},
    {"--format-sort-force", false},
    {"--S-force", false},
    {"--no-format-sort-force", false},
    {"--video-multistreams", false},
    {"--no-video-multistreams", false},
    {"--audio-multistreams", false},
    {"--no-audio-multistreams", false},
    {"--prefer-free-formats", false},
    {"--no-prefer-free-formats", false},
    {"--check-formats", false},
    {"--check-all-formats", false},
    {"--no-check-formats", false},
    {"--merge-output-format", true},
    {"--remux-video", true},
    {"--recode-video", true},
    {"-x", false},
    {"--extract-audio", false},
    {"--audio-format", true},
    {"--audio-quality", true},
    // Retries, rates and the size of requests.
    {"-R", true},
    {"--retries", true},
    {"--fragment-retries", true},
    {"--file-access-retries", true},
    {"--extractor-retries", true},
    {"--retry-sleep", true},
    {"-r", true},
    {"--limit-rate", true},
    {"--rate-limit", true},
    {"--throttled-rate", true},
    {"-N", true},
    {"--concurrent-fragments", true},
    {"--http-chunk-size", true},
    {"--socket-timeout", true},
    {"--buffer-size", true},
    {"--resize-buffer", false},
    {"--no-resize-buffer", false},
    {"--skip-unavailable-fragments", false},
    {"--no-abort-on-unavailable-fragments", false},
    {"--abort-on-unavailable-fragments", false},
    {"--no-skip-unavailable-fragments", false},
    // Pauses between requests.
    {"--sleep-requests", true},
    {"--sleep-interval", true},
    {"--min-sleep-interval", true},
    {"--max-sleep-interval", true},
    {"--sleep-subtitles", true},
    // Subtitles: which languages, in which format, written or embedded.
    {"--write-subs", false},
    {"--write-srt", false},
    {"--no-write-subs", false},
    {"--no-write-srt", false},
    {"--write-auto-subs", false},
    {"--write-automatic-subs", false},
    {"--no-write-auto-subs", false},
    {"--no-write-automatic-subs", false},
    {"--sub-format", true},
    {"--sub-langs", true},
    {"--srt-langs", true},
    {"--embed-subs", false},
    {"--no-embed-subs", false},
    {"--convert-subs", true},
    {"--convert-sub", true},
    {"--convert-subtitles", true},
    // Chapters and SponsorBlock segments, marked or cut out. "--split-chapters"
    // is not here: its files go to the working folder, not the download folder.
    {"--embed-chapters", false},
    {"--add-chapters", false},
    {"--no-embed-chapters", false},
    {"--no-add-chapters", false},
    {"--remove-chapters", true},
    {"--no-remove-chapters", false},
    {"--force-keyframes-at-cuts", false},
    {"--no-force-keyframes-at-cuts", false},
    {"--sponsorblock-mark", true},
    {"--sponsorblock-remove", true},
    {"--sponsorblock-chapter-title", true},
    {"--no-sponsorblock", false},
    // Metadata and thumbnails, embedded or beside the file, and its time.
    {"--embed-metadata", false},
    {"--add-metadata", false},
    {"--no-embed-metadata", false},
    {"--no-add-metadata", false},
    {"--embed-thumbnail", false},
    {"--no-embed-thumbnail", false},
    {"--embed-info-json", false},
    {"--no-embed-info-json", false},
    {"--write-thumbnail", false},
    {"--no-write-thumbnail", false},
    {"--write-all-thumbnails", false},
    {"--convert-thumbnails", true},
    {"--mtime", false},
    {"--no-mtime", false},
    // Geo restrictions and the extractors' own choices (clients, formats).
    {"--geo-bypass", false},
    {"--no-geo-bypass", false},
    {"--geo-bypass-country", true},
    {"--geo-bypass-ip-block", true},
    {"--extractor-args", true},
};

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

const ExtraOption* allowed_option(std::string_view name) {
  for (const auto& option : kAllowedExtraOptions)
    if (option.name == name) return &option;
  return nullptr;
}

void refuse(std::string_view text) {
  ytdlp_logger()->warn("已拦截危险参数: {}", text);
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

std::span<const ExtraOption> allowed_extra_options() {
  return kAllowedExtraOptions;
}

std::vector<std::string> allowed_extra_args(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    if (text.empty()) continue;
    const auto equals = text.find('=');
    // Only long options carry "=value"; for a short one optparse would read
    // "=value" as the attached value, which is refused below like any other.
    const bool attached = text.starts_with("--") && equals != std::string::npos;
    const ExtraOption* option =
        allowed_option(attached ? std::string_view(text).substr(0, equals) : text);
    if (!option || (attached && !option->takes_value)) {
      // Whatever follows is read as a text of its own: an option is judged
      // as one, and anything else (this one's value, a stray address) is
      // refused, since only an allowed option's value may stand alone.
      refuse(text);
      continue;
    }
    if (attached || !option->takes_value) {
      kept.push_back(text);
      continue;
    }
    // The next non-empty text is the value, whatever it looks like: yt-dlp
    // takes it as the value too, so "--format --exec" runs nothing. Without
    // one, yt-dlp would take our "--" for the value, so the option goes.
    std::size_t value = i + 1;
    while (value < texts.size() && texts[value].empty()) ++value;
    if (value == texts.size()) {
      refuse(text);
      break;
    }
    kept.push_back(text);
    kept.push_back(texts[value]);
    i = value;
  }
  return kept;
}

std::vector<std::string> with_address(std::vector<std::string> options, std::string_view address) {
  options.emplace_back("--");
  options.emplace_back(address);
  return options;
}

std::optional<std::string> chosen_proxy(const DownloadRequest& request,
                                        const AppSettings& settings) {
  return request.proxy ? request.proxy : settings.proxy;
}

std::vector<std::string> build_args(const DownloadRequest& request, const AppSettings& settings,
                                    const std::vector<std::string>& run_options,
                                    const std::optional<std::string>& ffmpeg_dir) {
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

  auto extra = allowed_extra_args(request.extra_args);
  args.insert(args.end(), std::make_move_iterator(extra.begin()),
              std::make_move_iterator(extra.end()));

  if (ffmpeg_dir) append(args, {"--ffmpeg-location", *ffmpeg_dir});

  return with_address(std::move(args), request.url);
}

}  // namespace tessaro::ytdlp
