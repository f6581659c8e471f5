// The argument list of one yt-dlp download (our options, the allowed extra
// arguments, then "--" and the address), and the per-site headers that some
// services need before they hand out their media.
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <re2/re2.h>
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

// --- the file name's length ----------------------------------------------------
// Common file systems hold at most 255 bytes in one name, and a Chinese
// character takes 3 of them in UTF-8, so a title of about 80 characters
// already fails with "File name too long". Every text field of the template
// gets a share of the name instead, cut by yt-dlp itself.

// The text fields a page fills with words of its own, of any length. Ids,
// numbers, dates and the extension are short and stay as they are; a field
// that is not named here is left alone too.
constexpr std::string_view kTextFields[] = {
    "title",
    "fulltitle",
    "alt_title",
    "description",
    "uploader",
    "channel",
    "creator",
    "artist",
    "album",
    "album_artist",
    "track",
    "genre",
    "composer",
    "series",
    "season",
    "episode",
    "chapter",
    "section_title",
    "playlist",
    "playlist_title",
    "playlist_uploader",
    "playlist_channel",
    "location",
    "license",
    "tags",
    "categories",
    "cast",
    "webpage_url",
    "original_url",
    "url",
};

// The room one name keeps for what yt-dlp adds to it while it works: the
// format's suffix of a part that is merged later (".f" and the format's id),
// ".part" with a fragment's number ("-Frag12"), or ".temp" and ".ytdl"
// instead, and a numbering such as " (1)".
constexpr std::size_t kAddedSuffixes = 46;
// yt-dlp makes the nine characters "*:<>?|/\ safe for a name after the cut,
// as full-width forms of 3 bytes each, so a title with a few of them grows a
// little past its share; this much of that is absorbed. (A title made mostly
// of them can still outgrow the name; its failure is explained to the user.)
constexpr std::size_t kWidening = 24;
// What a field that is not cut (an id, a number, the extension) is expected
// to take.
constexpr std::size_t kShortField = 12;
// No text field gets less than this, however many a template names.
constexpr std::size_t kLeastShare = 12;
// A character of UTF-8 takes at most 4 bytes: a precision in characters
// bounds the bytes only through this.
constexpr std::size_t kMostBytesPerCharacter = 4;

// One "%(key)FORMAT" of the template, as yt-dlp reads it: flags, minimum
// width, precision and conversion type after the key in parentheses.
struct Field {
  std::size_t begin = 0;  // the "%"
  std::size_t end = 0;    // just after the type letter
  std::string_view key;
  std::string_view flags;
  std::optional<std::size_t> width;
  std::optional<std::size_t> precision;
  char type = 's';
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A run of digits at `at` as a number (capped, since only small ones make
// sense), moving `at` past it; nothing when there is none.
std::optional<std::size_t> read_number(std::string_view text, std::size_t& at) {
  if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
  std::size_t value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(text[at] - '0'), 100000);
  return value;
}

// The field that the "%" at `at` opens, read the way yt-dlp's pattern does:
// "(", a key without ")", ")", then [#0- +]* [width] [.precision] [hlL] and a
// type letter. Nothing when no field starts there.
std::optional<Field> read_field(std::string_view text, std::size_t at) {
  constexpr std::string_view kTypes = "diouxXeEfFgGcrsljhqBUDS";
  Field field{.begin = at};
  std::size_t i = at + 1;
  if (i >= text.size() || text[i] != '(') return std::nullopt;
  const std::size_t close = text.find(')', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  field.key = text.substr(i + 1, close - i - 1);
  i = close + 1;
  const std::size_t flags_begin = i;
  while (i < text.size() && std::string_view("#0- +").find(text[i]) != std::string_view::npos) ++i;
  field.flags = text.substr(flags_begin, i - flags_begin);
  field.width = read_number(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A "." without digits is no precision, and no type either.
    field.precision = read_number(text, i);
    if (!field.precision) return std::nullopt;
  }
  auto is_type = [&](std::size_t at) {
    return at < text.size() && kTypes.find(text[at]) != std::string_view::npos;
  };
  // Python's length modifier, which it ignores; "l" alone is yt-dlp's list type.
  if (i < text.size() && std::string_view("hlL").find(text[i]) != std::string_view::npos &&
      is_type(i + 1))
    ++i;
  if (!is_type(i)) return std::nullopt;
  field.type = text[i];
  field.end = i + 1;
  return field;
}

// Whether the field takes a page's words: its first field name, or one of the
// alternatives after "," (yt-dlp falls back to them in turn), is a text field.
bool names_text(std::string_view key) {
  const std::size_t stop = key.find_first_of("|&>");
  if (stop != std::string_view::npos) key = key.substr(0, stop);
  while (true) {
    if (key.starts_with('-')) key.remove_prefix(1);
    std::size_t length = 0;
    while (length < key.size() && is_word(key[length])) ++length;
    for (std::string_view known : kTextFields)
      if (key.substr(0, length) == known) return true;
    const std::size_t comma = key.find(',');
    if (comma == std::string_view::npos) return false;
    key.remove_prefix(comma + 1);
  }
}

// Whether the field is cut to a share of the name: a text field whose type
// turns its value into text (numbers, single characters and sizes are short).
bool is_cut(const Field& field) {
  constexpr std::string_view kTextTypes = "sBrjhqlUS";
  return kTextTypes.find(field.type) != std::string_view::npos && names_text(field.key);
}

// The field written again with at most `share` bytes. "s" becomes yt-dlp's
// "B", which cuts the UTF-8 bytes and drops a character cut in two; a
// precision in characters that is already small enough stays. The other
// text types (lists, JSON, quoted) only take a precision in characters, after
// their conversion, so theirs is counted at 4 bytes a character.
std::string cut_field(const Field& field, std::size_t share) {
  char type = field.type;
  std::size_t precision = 0;
  if (type == 'B') {
    precision = std::min(field.precision.value_or(share), share);
  } else if (type == 's') {
    if (field.precision && *field.precision * kMostBytesPerCharacter <= share)
      precision = *field.precision;
    else {
      // Fewer bytes than characters asked for is never longer than asked.
      precision = std::min(field.precision.value_or(share), share);
      type = 'B';
    }
  } else {
    precision = std::min(field.precision.value_or(share), share / kMostBytesPerCharacter);
  }
  std::string out = "%(";
  out += field.key;
  out += ')';
  out += field.flags;
  // A padding wider than the share would undo the cut.
  if (field.width) out += std::to_string(std::min(*field.width, share));
  out += '.';
  out += std::to_string(precision);
  out += type;
  return out;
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

std::string bounded_name_template(std::string_view name_template) {
  // Every "/" outside a field starts a folder of its own, each with its own
  // 255 bytes; a field's value cannot add one, since yt-dlp makes "/" in a
  // value safe. Only the last part is the file that yt-dlp adds suffixes to.
  struct Part {
    std::size_t literal = 0;  // bytes of plain text, "%%" counted as one
    std::size_t short_fields = 0;
    std::size_t cut_fields = 0;
  };
  std::vector<Part> parts(1);
  // The fields to cut, each with the part it is in.
  std::vector<std::pair<Field, std::size_t>> fields;
  for (std::size_t i = 0; i < name_template.size();) {
    const char c = name_template[i];
    if (c == '%' && i + 1 < name_template.size() && name_template[i + 1] == '%') {
      ++parts.back().literal;
      i += 2;
      continue;
    }
    if (c == '%') {
      if (auto field = read_field(name_template, i)) {
        if (is_cut(*field)) {
          ++parts.back().cut_fields;
          fields.emplace_back(*field, parts.size() - 1);
        } else {
          ++parts.back().short_fields;
        }
        i = field->end;
        continue;
      }
    }
    if (c == '/')
      parts.emplace_back();
    else
      ++parts.back().literal;
    ++i;
  }
  if (fields.empty()) return std::string(name_template);

  std::vector<std::size_t> shares;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const Part& part = parts[p];
    const std::size_t taken = part.literal + part.short_fields * kShortField + kWidening +
                              (p + 1 == parts.size() ? kAddedSuffixes : 0);
    const std::size_t room = taken < kMaxNameBytes ? kMaxNameBytes - taken : 0;
    shares.push_back(part.cut_fields == 0 ? 0 : std::max(room / part.cut_fields, kLeastShare));
  }

  std::string out;
  std::size_t copied = 0;
  for (const auto& [field, part] : fields) {
    out += name_template.substr(copied, field.begin - copied);
    out += cut_field(field, shares[part]);
    copied = field.end;
  }
  out += name_template.substr(copied);
  return out;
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

// Languages as people write them ("en", "zh-Hans", "pt.BR", "en.*"). yt-dlp
// reads the list as patterns separated by commas and takes a leading "-" as
// an exclusion, so a comma, a space or a leading "-" never passes.
bool subtitle_language_allowed(std::string_view language) {
  static const RE2 pattern("[A-Za-z0-9_.*][A-Za-z0-9_.*-]{0,31}");
  return RE2::FullMatch(language, pattern);
}

std::vector<std::string> build_args(const DownloadRequest& request, const AppSettings& settings,
                                    const std::vector<std::string>& run_options,
                                    const std::optional<std::string>& ffmpeg_dir) {
  std::string_view dir = request.output_dir;
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::string& name =
      request.filename_template ? *request.filename_template : settings.filename_template;
  // The person's template is stored as written; only the command line gets
  // the bounded one.
  std::string output = std::string(dir) + "/" + bounded_name_template(name);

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
    std::string joined;
    for (const auto& language : subs.languages) {
      if (!subtitle_language_allowed(language)) {
        ytdlp_logger()->warn("字幕语言被忽略: {}", lossy_utf8(language));
        continue;
      }
      if (!joined.empty()) joined += ',';
      joined += language;
    }
    if (!joined.empty()) append(args, {"--sub-langs", joined});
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
