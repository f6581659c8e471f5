#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include <spdlog/spdlog.h>

#include <re2/re2.h>

#include "helpers.hpp"
#include "url.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace {

using Doc = nlohmann::json;

constexpr std::string_view kNotFound = "未找到 yt-dlp，请前往设置安装或配置路径";
constexpr std::string_view kCannotRun = "调用 yt-dlp 失败";
constexpr std::string_view kBadJson = "yt-dlp 返回 JSON 解析失败";

// The browsers tried, in order, when Bilibili refuses an anonymous probe.
constexpr std::array<std::string_view, 5> kRetryBrowsers = {"chrome", "edge", "brave", "firefox",
                                                            "safari"};

// Each reader answers nothing when the key is missing or holds another JSON
// type than the one asked for, so a surprising document degrades field by
// field instead of failing as a whole.
const Doc* member(const Doc& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Doc& object, const char* key) {
  const Doc* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> number(const Doc& object, const char* key) {
  const Doc* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The parser keeps non-negative integers as unsigned; negative ones and any
// number written with a fraction or exponent are something else.
std::optional<std::uint64_t> count(const Doc& object, const char* key) {
  const Doc* value = member(object, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// yt-dlp writes "none" for a stream kind the format does not carry.
std::optional<std::string> codec(const Doc& object, const char* key) {
  auto value = text(object, key);
  if (value == "none") return std::nullopt;
  return value;
}

std::optional<VideoFormat> format_of(const Doc& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = text(element, "format_id");
  if (!id) return std::nullopt;
  VideoFormat f;
  f.format_id = std::move(*id);
  f.ext = text(element, "ext").value_or("?");
  f.resolution = text(element, "resolution");
  if (!f.resolution) {
    if (auto height = count(element, "height"))
      f.resolution =
          std::to_string(count(element, "width").value_or(0)) + "x" + std::to_string(*height);
  }
  f.fps = number(element, "fps");
  f.vcodec = codec(element, "vcodec");
  f.acodec = codec(element, "acodec");
  f.filesize = count(element, "filesize");
  if (!f.filesize) f.filesize = count(element, "filesize_approx");
  f.tbr = number(element, "tbr");
  f.format_note = text(element, "format_note");
  f.has_video = f.vcodec.has_value();
  f.has_audio = f.acodec.has_value();
  return f;
}

// A flat listing of a list of thousands of videos gives thousands of
// entries; more than this many are dropped so that one hostile page cannot
// make the answer, the page's card and the memory it takes grow without end.
// The kept ones are the list's first.
constexpr std::size_t kMaxEntries = 10'000;

// What a YouTube video id looks like; only such a text is put into an address.
bool is_youtube_id(std::string_view id) {
  static const RE2 pattern("[A-Za-z0-9_-]{11}");
  return RE2::FullMatch(id, pattern);
}

// An entry's address as a page can use it: yt-dlp's own, made absolute
// against the list's address. Some extractors name a YouTube entry by its
// bare id with the key "Youtube"; that becomes the video's watch address, but
// only when the text is exactly such an id.
std::optional<std::string> entry_address(const Doc& element, std::string_view base) {
  auto given = text(element, "url");
  if (!given || given->empty()) given = text(element, "webpage_url");
  if (!given || given->empty()) return std::nullopt;
  const bool has_path = given->find_first_of(":/?#") != std::string::npos;
  if (!has_path && text(element, "ie_key") == "Youtube") {
    for (const auto& id : {given, text(element, "id")})
      if (id && is_youtube_id(*id)) return "https://www.youtube.com/watch?v=" + *id;
    return std::nullopt;
  }
  auto resolved = resolve_url(base, *given);
  if (!resolved) return std::nullopt;
  return std::move(resolved->href);
}

std::optional<std::string> entry_thumbnail(const Doc& element) {
  if (auto thumbnail = text(element, "thumbnail")) return thumbnail;
  // Without a chosen one, the last of the list is yt-dlp's own preference.
  const Doc* thumbnails = member(element, "thumbnails");
  if (!thumbnails || !thumbnails->is_array()) return std::nullopt;
  for (auto it = thumbnails->rbegin(); it != thumbnails->rend(); ++it)
    if (it->is_object())
      if (auto url = text(*it, "url")) return url;
  return std::nullopt;
}

std::vector<PlaylistEntry> entries_of(const Doc& entries, std::string_view base) {
  std::vector<PlaylistEntry> out;
  for (const auto& element : entries) {
    if (out.size() == kMaxEntries) break;
    if (!element.is_object()) continue;
    out.push_back({.id = text(element, "id"),
                   .url = entry_address(element, base),
                   .title = text(element, "title"),
                   .duration = number(element, "duration"),
                   .thumbnail = entry_thumbnail(element)});
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The UTF-16 unit of the escape (a backslash, "u" and four hex digits) at
// `at`, when that unit is one half of a surrogate pair.
std::optional<std::uint32_t> surrogate_escape(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  const char* end = json.data() + at + 6;
  auto [stop, ec] = std::from_chars(json.data() + at + 2, end, unit, 16);
  if (ec != std::errc{} || stop != end || unit < 0xD800 || unit > 0xDFFF) return std::nullopt;
  return unit;
}

// yt-dlp escapes every character outside ASCII, and a text that a site cut
// between the two halves of a UTF-16 pair arrives as a lone surrogate escape,
// which the JSON reader refuses. Each one becomes U+FFFD, so one broken
// character costs itself and not the whole answer. Nothing when there is none.
std::optional<std::string> without_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool changed = false;
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    if (auto first = surrogate_escape(json, i)) {
      auto second = surrogate_escape(json, i + 6);
      if (*first < 0xDC00 && second && *second >= 0xDC00) {
        out.append(json.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
        changed = true;
      }
      continue;
    }
    // Any other escape is copied whole, so that the second backslash of an
    // escaped backslash is never taken for the start of another escape.
    out.append(json.substr(i, 2));
    i += 2;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

std::expected<VideoInfo, std::string> parse_probe_json(std::string_view bytes,
                                                       std::string_view address) {
  Doc doc = Doc::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    if (auto mended = without_lone_surrogates(bytes))
      doc = Doc::parse(*mended, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected(std::string(kBadJson));
  }

  VideoInfo info{.id = "unknown", .title = "(无标题)"};
  if (!doc.is_object()) return info;

  if (auto id = text(doc, "id")) info.id = std::move(*id);
  if (auto title = text(doc, "title")) info.title = std::move(*title);
  info.description = text(doc, "description");
  info.uploader = text(doc, "uploader");
  info.channel = text(doc, "channel");
  info.duration = number(doc, "duration");
  info.thumbnail = text(doc, "thumbnail");
  info.webpage_url = text(doc, "webpage_url");
  info.view_count = count(doc, "view_count");
  info.upload_date = text(doc, "upload_date");
  info.extractor = text(doc, "extractor_key");
  info.is_playlist = text(doc, "_type") == "playlist" || doc.contains("entries");
  if (auto n = count(doc, "playlist_count")) info.playlist_count = static_cast<std::uint32_t>(*n);
  if (const Doc* entries = member(doc, "entries"); entries && entries->is_array()) {
    // A relative entry is read against the list's own page, else against
    // the address that was probed.
    const std::string base = info.webpage_url.value_or(std::string(address));
    info.entries = entries_of(*entries, base);
    if (!info.playlist_count)
      info.playlist_count = static_cast<std::uint32_t>(info.entries->size());
  }

  if (const Doc* formats = member(doc, "formats"); formats && formats->is_array()) {
    for (const auto& element : *formats)
      if (auto f = format_of(element)) info.formats.push_back(std::move(*f));
  }
  if (const Doc* subtitles = member(doc, "subtitles"); subtitles && subtitles->is_object()) {
    for (const auto& [language, _] : subtitles->items()) info.subtitles.push_back(language);
    // Byte order, whatever order the object happens to keep its keys in.
    std::ranges::sort(info.subtitles);
  }
  return info;
}

namespace {

std::vector<std::string> probe_args(const std::string& url, const std::optional<std::string>& proxy,
                                    const std::optional<std::string>& cookies_from_browser,
                                    const std::vector<std::string>& runtime_options,
                                    bool playlist) {
  // The flat listing reads a list's page once instead of resolving every
  // entry; a single video is read as before.
  std::vector<std::string> args = {"-J",
                                   "--no-warnings",
                                   "--no-call-home",
                                   "--skip-download",
                                   "--flat-playlist",
                                   playlist ? "--yes-playlist" : "--no-playlist",
                                   "--retries",
                                   "3",
                                   "--socket-timeout",
                                   "15"};
  for (auto& a : site_specific_args(url)) args.push_back(std::move(a));
  // One with credentials goes through the environment: see run_probe.
  if (proxy && !proxy->empty() && !proxy_has_credentials(*proxy)) {
    args.emplace_back("--proxy");
    args.push_back(*proxy);
  }
  if (cookies_from_browser && !cookies_from_browser->empty()) {
    args.emplace_back("--cookies-from-browser");
    args.push_back(*cookies_from_browser);
  }
  args.insert(args.end(), runtime_options.begin(), runtime_options.end());
  return with_address(std::move(args), url);
}

}  // namespace

asio::awaitable<std::expected<Captured, std::string>> run_probe(
    std::filesystem::path program, std::string url, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, std::vector<std::string> runtime_options,
    bool playlist) {
  // Not a coroutine: the options go straight into run_captured's own frame.
  return run_captured(
      {.program = std::move(program),
       .args = probe_args(url, proxy, cookies_from_browser, runtime_options, playlist),
       .path_env = enriched_path(),
       .env = proxy_environment(proxy)});
}

asio::awaitable<std::expected<VideoInfo, std::string>> probe(
    std::string url, std::optional<std::string> ytdlp_path, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, RuntimeFinder find_runtime, bool playlist) {
  co_return co_await probe_with(find_binary("yt-dlp", ytdlp_path), std::move(url), std::move(proxy),
                                std::move(cookies_from_browser), std::move(find_runtime), playlist);
}

asio::awaitable<std::expected<VideoInfo, std::string>> probe_with(
    std::optional<std::filesystem::path> program, std::string url, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, RuntimeFinder find_runtime, bool playlist) {
  if (!program) co_return std::unexpected(std::string(kNotFound));

  std::optional<JsRuntime> found = co_await find_runtime_with(std::move(find_runtime));
  // The probe runs with --no-warnings, so yt-dlp never says that it lacked a
  // runtime; the explanation of a failure learns it from here.
  const RuntimeState runtime_state = found ? RuntimeState::found : RuntimeState::missing;
  const std::vector<std::string> runtime = co_await js_runtime_options(*program, std::move(found));
  auto first = co_await run_probe(*program, url, proxy, cookies_from_browser, runtime, playlist);
  if (!first) co_return std::unexpected(std::string(kCannotRun));
  if (first->status.success()) co_return parse_probe_json(first->out, url);

  const std::string error_text = lossy_utf8(first->err);
  // Bilibili answers 412 to probes that look like a bot; the cookies of a
  // logged-in browser usually get through. Only when the user has not chosen
  // a browser: a chosen one has already been tried.
  const bool refused =
      contains(error_text, "412") || contains(ascii_lower(error_text), "precondition");
  if (refused && host_of(url).value_or("").ends_with("bilibili.com") && !cookies_from_browser) {
    for (std::string_view browser : kRetryBrowsers) {
      ytdlp_logger()->info("Bilibili 412 — 重试使用 {} cookies", browser);
      auto retry =
          co_await run_probe(*program, url, proxy, std::string(browser), runtime, playlist);
      if (!retry) co_return std::unexpected(std::string(kCannotRun));
      if (retry->status.success()) co_return parse_probe_json(retry->out, url);
    }
  }
  co_return std::unexpected(humanize_error(error_text, url, runtime_state));
}

}  // namespace tessaro::ytdlp
