// yt-dlp's download command line: its exact order, the fallbacks between a
// request and the settings, the per-site rules, the address behind "--" and
// the allowlist of extra arguments.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

using Args = std::vector<std::string>;
using testing::ElementsAreArray;

const std::string kUa =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/127.0.0.0 Safari/537.36";
const std::string kYouTube = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

AppSettings plain_settings() {
  AppSettings s = default_settings();
  s.output_dir = "/settings/dir";
  s.filename_template = "%(title)s.%(ext)s";
  s.speed_limit.reset();
  s.proxy.reset();
  s.cookies_from_browser.reset();
  return s;
}

// The request of the documented example: YouTube, 1080p mp4, metadata only.
DownloadRequest plain_request() {
  DownloadRequest r;
  r.url = kYouTube;
  r.mode = VideoMode{"1080", "mp4"};
  r.output_dir = "/Users/me/Downloads/Tessaro";
  r.embed_metadata = true;
  r.embed_thumbnail = false;
  r.write_thumbnail = false;
  return r;
}

// Whether `run` appears in `args` as consecutive elements.
bool contains_run(const Args& args, const Args& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

std::string joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(BuildArgs, DocumentedYouTubeExampleByteForByte) {
  Args expected = {
      "--newline",
      "--no-call-home",
      "--progress",
      "--no-warnings",
      "--retries",
      "5",
      "--fragment-retries",
      "5",
      "--socket-timeout",
      "20",
      "--concurrent-fragments",
      "8",
      "--http-chunk-size",
      "10M",
      "--remux-video",
      "mp4/mkv",
      "--user-agent",
      kUa,
      "--extractor-args",
      "youtube:player_client=web,web_safari",
      "-f",
      "bv*[height<=1080]+ba/b[height<=1080]/bv[height<=1080]+ba/best[height<=1080]/best",
      "--merge-output-format",
      "mp4",
      "-o",
      "/Users/me/Downloads/Tessaro/%(title).172B.%(ext)s",
      "--embed-metadata",
      "--no-playlist",
      "--",
      kYouTube};
  EXPECT_THAT(build_args(plain_request(), plain_settings()), ElementsAreArray(expected));
}

// Every optional step switched on at once, so their relative order shows; the
// ffmpeg folder is the last of our options, before "--" and the address.
TEST(BuildArgs, EveryStepInItsPlace) {
  DownloadRequest r = plain_request();
  r.url = "https://www.bilibili.com/video/BV1xx411c7mD";
  r.mode = CustomMode{"137+140"};
  r.filename_template = "%(id)s.%(ext)s";
  r.embed_thumbnail = true;
  r.write_thumbnail = true;
  r.subtitles = {
      .enabled = true, .auto_generated = true, .embed = true, .languages = {"zh-Hans", "en"}};
  r.playlist_items = "1-3,7";
  r.speed_limit = "500K";
  r.proxy = "socks5://127.0.0.1:1080";
  r.cookies_from_browser = "firefox";
  r.extra_args = {"--no-mtime", "--sleep-interval", "3"};
  Args expected = {"--newline",
                   "--no-call-home",
                   "--progress",
                   "--no-warnings",
                   "--retries",
                   "5",
                   "--fragment-retries",
                   "5",
                   "--socket-timeout",
                   "20",
                   "--concurrent-fragments",
                   "8",
                   "--http-chunk-size",
                   "10M",
                   "--remux-video",
                   "mp4/mkv",
                   "--user-agent",
                   kUa,
                   "--referer",
                   "https://www.bilibili.com/",
                   "--add-header",
                   "Origin:https://www.bilibili.com",
                   "--add-header",
                   "Accept-Language:zh-CN,zh;q=0.9,en;q=0.8",
                   "--add-header",
                   "Sec-Fetch-Mode:navigate",
                   "--extractor-args",
                   "bilibili:format=html5",
                   "-f",
                   "137+140",
                   "-o",
                   "/Users/me/Downloads/Tessaro/%(id)s.%(ext)s",
                   "--embed-metadata",
                   "--embed-thumbnail",
                   "--write-thumbnail",
                   "--write-subs",
                   "--write-auto-subs",
                   "--sub-langs",
                   "zh-Hans,en",
                   "--embed-subs",
                   "--playlist-items",
                   "1-3,7",
                   "--limit-rate",
                   "500K",
                   "--proxy",
                   "socks5://127.0.0.1:1080",
                   "--cookies-from-browser",
                   "firefox",
                   "--no-mtime",
                   "--sleep-interval",
                   "3",
                   "--ffmpeg-location",
                   "/opt/ffmpeg/bin",
                   "--",
                   r.url};
  EXPECT_THAT(build_args(r, plain_settings(), {}, "/opt/ffmpeg/bin"), ElementsAreArray(expected));
}

// One change to the documented request, the runs that must then appear
// (each as consecutive arguments) and the arguments that must not.
struct Variation {
  std::string name;
  std::function<void(DownloadRequest&, AppSettings&)> change;
  std::vector<Args> present;
  Args absent;
};

void PrintTo(const Variation& v, std::ostream* os) {
  *os << v.name;
}

class BuildArgsVariation : public testing::TestWithParam<Variation> {};

TEST_P(BuildArgsVariation, Holds) {
  const auto& v = GetParam();
  DownloadRequest r = plain_request();
  AppSettings s = plain_settings();
  v.change(r, s);
  Args args = build_args(r, s);
  for (const auto& run : v.present)
    EXPECT_TRUE(contains_run(args, run)) << joined(run) << "\n  not in: " << joined(args);
  for (const auto& a : v.absent)
    EXPECT_EQ(std::count(args.begin(), args.end(), a), 0) << a << "\n  in: " << joined(args);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args.back(), r.url);
  EXPECT_EQ(args[args.size() - 2], "--");
}

INSTANTIATE_TEST_SUITE_P(
    BuildArgs, BuildArgsVariation,
    testing::Values(
        Variation{"TrailingSlashesOfTheFolder",
                  [](auto& r, auto&) { r.output_dir = "/tmp/out///"; },
                  {{"-o", "/tmp/out/%(title).172B.%(ext)s"}}},
        Variation{"EmptyRequestTemplateWins",
                  [](auto& r, auto&) { r.filename_template = ""; },
                  {{"-o", "/Users/me/Downloads/Tessaro/"}}},
        Variation{"SettingsTemplateWhenRequestHasNone",
                  [](auto&, auto& s) { s.filename_template = "%(id)s"; },
                  {{"-o", "/Users/me/Downloads/Tessaro/%(id)s"}}},
        Variation{
            "BestInMkv",
            [](auto& r, auto&) {
              r.mode = VideoMode{"best", "mkv"};
            },
            {{"-f", "bv*+ba/b/bestvideo+bestaudio/best", "--merge-output-format", "mkv", "-o"}}},
        // yt-dlp would put the extracted audio back into an .mp4 file.
        Variation{"AudioWithoutRemux",
                  [](auto& r, auto&) {
                    r.mode = AudioMode{"mp3", "0"};
                  },
                  {{"--http-chunk-size", "10M", "--user-agent"},
                   {"-x", "--audio-format", "mp3", "--audio-quality", "0", "-o"}},
                  {"--remux-video", "mp4/mkv", "--merge-output-format", "-f"}},
        Variation{
            "CustomKeepsRemux",
            [](auto& r, auto&) { r.mode = CustomMode{"bestaudio"}; },
            {{"--http-chunk-size", "10M", "--remux-video", "mp4/mkv"}, {"-f", "bestaudio", "-o"}},
            {"--merge-output-format"}},
        Variation{"SubtitlesOffIgnoresTheRest",
                  [](auto& r, auto&) {
                    r.subtitles = {.enabled = false,
                                   .auto_generated = true,
                                   .embed = true,
                                   .languages = {"en"}};
                  },
                  {},
                  {"--write-subs", "--write-auto-subs", "--sub-langs", "--embed-subs"}},
        Variation{"SubtitlesWithoutLanguages",
                  [](auto& r, auto&) { r.subtitles = {.enabled = true, .embed = true}; },
                  {{"--embed-metadata", "--write-subs", "--embed-subs", "--no-playlist"}},
                  {"--write-auto-subs", "--sub-langs"}},
        // A language outside the allowlist is left out; when none is
        // left, yt-dlp's own choice stands, as without languages.
        Variation{"SubtitleLanguagesOutsideTheAllowlistAreDropped",
                  [](auto& r, auto&) {
                    r.subtitles = {
                        .enabled = true,
                        .languages = {"en", "-live_chat", "zh,ja", "en.*", "--exec=x", "pt_BR"}};
                  },
                  {{"--write-subs", "--sub-langs", "en,en.*,pt_BR", "--no-playlist"}}},
        Variation{"NoAllowedSubtitleLanguageLeavesTheListOut",
                  [](auto& r, auto&) {
                    r.subtitles = {.enabled = true, .languages = {"", "a b"}};
                  },
                  {{"--write-subs", "--no-playlist"}},
                  {"--sub-langs"}},
        Variation{"EmptyPlaylistSelection",
                  [](auto& r, auto&) { r.playlist_items = ""; },
                  {{"--embed-metadata", "--", kYouTube}},
                  {"--no-playlist", "--playlist-items"}},
        Variation{"EmptyRequestProxyBeatsSettings",
                  [](auto& r, auto& s) {
                    r.proxy = "";
                    s.proxy = "http://127.0.0.1:7890";
                  },
                  {},
                  {"--proxy", "http://127.0.0.1:7890"}},
        Variation{"SettingsSpeedWhenRequestHasNone",
                  [](auto&, auto& s) { s.speed_limit = "2M"; },
                  {{"--no-playlist", "--limit-rate", "2M", "--", kYouTube}}},
        Variation{"RequestCookiesBeatSettings",
                  [](auto& r, auto& s) {
                    r.cookies_from_browser = "safari";
                    s.cookies_from_browser = "chrome";
                  },
                  {{"--cookies-from-browser", "safari"}},
                  {"chrome"}},
        Variation{"EmptySettingsValuesAddNothing",
                  [](auto&, auto& s) {
                    s.speed_limit = "";
                    s.cookies_from_browser = "";
                  },
                  {},
                  {"--limit-rate", "--cookies-from-browser"}},
        Variation{"QualityAndContainerPassedUnchecked",
                  [](auto& r, auto&) {
                    r.mode = VideoMode{"720p", "avi"};
                  },
                  {{"-f",
                    "bv*[height<=720p]+ba/b[height<=720p]/bv[height<=720p]+ba/"
                    "best[height<=720p]/best",
                    "--merge-output-format", "avi"}}},
        Variation{"UnparsableAddressGetsNoSiteArguments",
                  [](auto& r, auto&) { r.url = "youtube.com/watch?v=1"; },
                  {{"mp4/mkv", "-f"}},
                  {"--user-agent", "--extractor-args"}}),
    [](const auto& info) { return info.param.name; });

TEST(SubtitleLanguage, Allowlist) {
  for (const auto& [language, allowed] : std::vector<std::pair<std::string, bool>>{
           {"en", true},
           {"zh-Hans", true},
           {"pt.BR", true},
           {"en.*", true},
           {"*", true},
           {"live_chat", true},
           {std::string(32, 'a'), true},
           {std::string(33, 'a'), false},
           {"", false},
           {"-live_chat", false},
           {"--exec", false},
           {"en,ja", false},
           {"en ja", false},
           {"zh/Hans", false},
           {"中文", false},
           {"en\n", false},
           {std::string("en\0x", 4), false},
       }) {
    EXPECT_EQ(ytdlp::subtitle_language_allowed(language), allowed) << language;
  }
}

// --- refused extra arguments -----------------------------------------------

// Collects what reaches the application's default logger.
class Collector : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Record {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
  };
  std::vector<Record> records;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

// Puts a default logger with a collecting sink in place for the life of the
// object, at the given level.
struct CapturedLog {
  std::shared_ptr<Collector> sink = std::make_shared<Collector>();
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();

  explicit CapturedLog(spdlog::level::level_enum level = spdlog::level::info) {
    auto logger = std::make_shared<spdlog::logger>("tessaro", sink);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous); }

  // The warnings of the "ytdlp" module.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : sink->records)
      if (r.logger == "ytdlp" && r.level == spdlog::level::warn) out.push_back(r.text);
    return out;
  }
};

Args extra_part(const Args& args) {
  // What build_args placed between the playlist step and "--".
  auto from = std::find(args.begin(), args.end(), "--no-playlist");
  return Args(from + 1, args.end() - 2);
}

// One request's extra arguments, what of them reaches yt-dlp and which texts
// are left out (one warning each, in order, the text as received).
struct ExtraCase {
  std::string name;
  Args given;
  Args passed;
  Args refused;
};

// A case in which every text is refused and nothing passes.
ExtraCase all_refused(std::string name, Args given) {
  return {std::move(name), given, {}, given};
}

void PrintTo(const ExtraCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtraArgs : public testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraArgs, OnlyAllowedOptionsAndTheirValuesPass) {
  const auto& c = GetParam();
  CapturedLog log;
  DownloadRequest r = plain_request();
  r.extra_args = c.given;
  Args args = build_args(r, plain_settings());
  EXPECT_THAT(extra_part(args), ElementsAreArray(c.passed));
  Args warnings;
  for (const auto& text : c.refused) warnings.push_back("已拦截危险参数: " + text);
  EXPECT_THAT(log.warnings(), ElementsAreArray(warnings));
  EXPECT_EQ(args[args.size() - 2], "--");
}

INSTANTIATE_TEST_SUITE_P(
    BuildArgs, ExtraArgs,
    testing::Values(
        ExtraCase{"AllowedSwitches",
                  {"--no-mtime", "-x", "--embed-chapters", "--no-geo-bypass", "--write-srt"},
                  {"--no-mtime", "-x", "--embed-chapters", "--no-geo-bypass", "--write-srt"},
                  {}},
        ExtraCase{"AllowedOptionsWithTheirValueAsTheNextText",
                  {"--retries", "3", "-f", "bv*+ba/b", "-S", "res:720,codec", "--extractor-args",
                   "youtube:player_client=web", "--sponsorblock-remove", "sponsor", "-N", "4"},
                  {"--retries", "3", "-f", "bv*+ba/b", "-S", "res:720,codec", "--extractor-args",
                   "youtube:player_client=web", "--sponsorblock-remove", "sponsor", "-N", "4"},
                  {}},
        ExtraCase{"AllowedOptionsWithAnAttachedValue",
                  {"--retries=3", "--sub-langs=en,zh-Hans", "--format=", "--limit-rate=1M"},
                  {"--retries=3", "--sub-langs=en,zh-Hans", "--format=", "--limit-rate=1M"},
                  {}},
        // yt-dlp takes the next text as the value whatever it looks like, so
        // these are a format and a retry count, never options.
        ExtraCase{"ValueThatLooksLikeAnOption",
                  {"--format", "--exec=touch x", "-R", "-o"},
                  {"--format", "--exec=touch x", "-R", "-o"},
                  {}},
        ExtraCase{
            "EmptyTextsSkippedSilently", {"", "--retries", "", "3", ""}, {"--retries", "3"}, {}},
        // yt-dlp would take our "--" for the missing value.
        ExtraCase{
            "MissingValueAtTheEnd", {"--no-mtime", "--retries"}, {"--no-mtime"}, {"--retries"}},
        ExtraCase{"MissingValueBeforeOnlyEmptyTexts", {"-f", ""}, {}, {"-f"}},
        all_refused("SwitchGivenAValue", {"--no-mtime=yes", "-x=1"}),
        all_refused("ExactNameInItsOwnCaseOnly",
                    {"--Format", "best", "--RETRIES=3", "--no-MTIME", "-F"}),
        // yt-dlp completes an unambiguous beginning; only whole names pass.
        all_refused("BeginningsOfNames",
                    {"--form=best", "--format-s", "res", "--ret", "3", "--exec-b", "touch x",
                     "--ff", "/tmp", "--av", "/tmp", "--exec-befo=touch /tmp/x", "--no-mt"}),
        // The value of a refused option, left behind, would be one more
        // address for yt-dlp; it is refused like any text standing alone.
        ExtraCase{"SeparateValueOfARefusedOption",
                  {"--exec", "echo hi", "--no-mtime"},
                  {"--no-mtime"},
                  {"--exec", "echo hi"}},
        ExtraCase{"StrayAddressAndEndOfOptions",
                  {"https://evil.example/other", "--", "-", "--no-mtime"},
                  {"--no-mtime"},
                  {"https://evil.example/other", "--", "-"}},
        ExtraCase{"AliasThatWouldDefineARefusedOption",
                  {"--alias", "pwn", "--exec touch x", "--pwn"},
                  {},
                  {"--alias", "pwn", "--exec touch x", "--pwn"}},
        all_refused("PrintingIntoAFile", {"--print-to-file", "%(title)s", "/tmp/x", "-O", "title"}),
        all_refused("ArgumentsForFfmpeg",
                    {"--postprocessor-args", "ffmpeg:-y /tmp/x", "--ppa=ffmpeg:-y /tmp/x"}),
        all_refused("FilesAndFolders", {"--cookies",
                                        "/tmp/jar",
                                        "--cookies=/tmp/jar",
                                        "--download-archive=seen.txt",
                                        "--paths",
                                        "/tmp",
                                        "-P",
                                        "/tmp",
                                        "-P/tmp",
                                        "-o",
                                        "/tmp/x",
                                        "--output=/tmp/x",
                                        "-o/tmp/x",
                                        "--config-locations=/tmp/c",
                                        "--config-location",
                                        "/tmp/c",
                                        "--batch-file",
                                        "/tmp/urls",
                                        "-a",
                                        "/tmp/urls",
                                        "-a/tmp/urls",
                                        "--load-info-json=/tmp/i.json",
                                        "--cache-dir=/tmp/c",
                                        "--netrc-location=/tmp",
                                        "--split-chapters"}),
        all_refused("ProgramsCodeAndUpdates",
                    {"--exec=touch x", "--EXEC=touch x", "--exec-before-download",
                     "--use-postprocessor", "Exec:exec_cmd=touch x", "--ffmpeg-location=/tmp/evil",
                     "--avconv-location", "--update", "-U", "--update-to=nightly",
                     "--downloader=aria2c", "--external-downloader-args", "--netrc-cmd=cat ~/x",
                     "--plugin-dirs=/tmp", "--parse-metadata", "--netrc", "-n"}),
        // optparse reads "-xk" as -x -k and "-fbest" as -f best; neither form
        // is read here, so both are refused.
        all_refused("BundledAndAttachedShortOptions",
                    {"-xk", "-xo/tmp/x", "-fbest", "-f=best", "-xU", "-R3", "-4"})),
    [](const auto& info) { return info.param.name; });

// The address comes last, alone behind "--", so yt-dlp reads it as an address
// whatever it looks like; the ffmpeg folder and every other option of ours
// stand before it.
TEST(BuildArgs, AddressStandsAloneBehindTheEndOfOptions) {
  for (std::string url : {"--exec=touch /tmp/x", "-o/tmp/x", "--", "-", "file:///etc/passwd",
                          "https://example.com/v?a=--exec"}) {
    DownloadRequest r = plain_request();
    r.url = url;
    Args args = build_args(r, plain_settings(), {}, "/usr/bin");
    ASSERT_GE(args.size(), 4u);
    EXPECT_THAT(Args(args.end() - 4, args.end()),
                ElementsAreArray(Args{"--ffmpeg-location", "/usr/bin", "--", url}));
    EXPECT_EQ(std::find(args.begin(), args.end(), "--"), args.end() - 2) << url;
    EXPECT_EQ(std::find(args.begin(), args.end() - 2, url), args.end() - 2) << url;
  }
}

// The module's records carry its name and go wherever the application's
// default logger writes, at that logger's level, whatever logger was the
// default before.
TEST(BuildArgsExtra, WarningsReachTheDefaultLoggerAtItsLevel) {
  DownloadRequest r = plain_request();
  r.extra_args = {"--exec=true"};
  {
    CapturedLog quiet(spdlog::level::err);
    build_args(r, plain_settings());
    EXPECT_TRUE(quiet.sink->records.empty());
  }
  CapturedLog log;
  build_args(r, plain_settings());
  EXPECT_THAT(log.warnings(), ElementsAreArray({"已拦截危险参数: --exec=true"}));
}

// --- the allowlist against the yt-dlp the tests run -----------------------------

// Every option name of Debian's yt-dlp with the number of values it takes,
// as tests/fixtures/make_ytdlp_options.sh wrote them.
std::map<std::string, int> ytdlp_options() {
  const auto file = std::filesystem::path(TESSARO_TESTS_DIR) / "fixtures/ytdlp_options.txt";
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::map<std::string, int> options;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    std::string name;
    int values = -1;
    fields >> name >> values;
    EXPECT_TRUE(fields && values >= 0) << line;
    options[name] = values;
  }
  return options;
}

// Each allowed name is one of this yt-dlp's options and takes as many values
// as yt-dlp reads for it (a switch marked as taking a value would swallow the
// next option; the reverse would leave its value as one more address). Each
// other option is refused in every form, with its value, and so is every
// beginning of any name that is not itself an allowed whole name. A name only
// a later yt-dlp knows joins the allowlist together with a list made from a
// yt-dlp that has it.
TEST(ExtraArgsAllowlist, AgreesWithEveryOptionOfTheYtDlpInUse) {
  const auto known = ytdlp_options();
  ASSERT_GT(known.size(), 300u);
  CapturedLog quiet(spdlog::level::off);
  std::set<std::string, std::less<>> allowed;
  for (const auto& option : allowed_extra_options()) {
    EXPECT_TRUE(allowed.emplace(option.name).second) << "listed twice: " << option.name;
    auto it = known.find(std::string(option.name));
    if (it == known.end()) {
      ADD_FAILURE() << option.name << " is no option of this yt-dlp";
      continue;
    }
    EXPECT_EQ(it->second, option.takes_value ? 1 : 0) << option.name;
    Args given = {std::string(option.name)};
    if (option.takes_value) given.push_back("x");
    EXPECT_THAT(allowed_extra_args(given), ElementsAreArray(given));
  }
  for (const auto& [name, values] : known) {
    if (!allowed.contains(name)) {
      for (const Args& given : {Args{name}, Args{name + "=x"}, Args{name, "x"},
                                Args{name, "x", "y", "z"}, Args{name + "x"}})
        EXPECT_THAT(allowed_extra_args(given), testing::IsEmpty()) << joined(given);
    }
    for (std::size_t n = 2; n < name.size(); ++n) {
      std::string beginning = name.substr(0, n);
      if (allowed.contains(beginning)) continue;
      EXPECT_THAT(allowed_extra_args({beginning, "x"}), testing::IsEmpty()) << beginning;
    }
  }
}

// --- hosts and sites ------------------------------------------------------------

struct HostCase {
  std::string url;
  std::optional<std::string> host;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << '"' << c.url << '"';
}

class HostOf : public testing::TestWithParam<HostCase> {};

TEST_P(HostOf, Table) {
  EXPECT_EQ(host_of(GetParam().url), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostOf,
    testing::Values(HostCase{"https://WWW.YouTube.COM/watch?v=1", "youtube.com"},
                    HostCase{"https://www.www.bilibili.com/video/1", "bilibili.com"},
                    HostCase{"https://m.www.youtube.com/", "m.www.youtube.com"},
                    HostCase{"https://wwwx.com/", "wwwx.com"},
                    HostCase{"http://[::1]:8080/v", "[::1]"},
                    HostCase{" https://b23.tv/abc \n", "b23.tv"},
                    HostCase{"mailto:someone@example.com", std::nullopt},
                    HostCase{"file:///Users/me/a.mp4", std::nullopt},
                    HostCase{"not a url", std::nullopt}, HostCase{"http://", std::nullopt}));

struct SiteCase {
  std::string name;
  std::string url;
  Args after_user_agent;  // nothing at all when the address has no host
  bool no_host = false;
};

void PrintTo(const SiteCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteArgs : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteArgs, Table) {
  const auto& c = GetParam();
  Args expected;
  if (!c.no_host) {
    expected = {"--user-agent", kUa};
    expected.insert(expected.end(), c.after_user_agent.begin(), c.after_user_agent.end());
  }
  EXPECT_THAT(site_specific_args(c.url), ElementsAreArray(expected));
}

const Args kBilibili = {"--referer",        "https://www.bilibili.com/",
                        "--add-header",     "Origin:https://www.bilibili.com",
                        "--add-header",     "Accept-Language:zh-CN,zh;q=0.9,en;q=0.8",
                        "--add-header",     "Sec-Fetch-Mode:navigate",
                        "--extractor-args", "bilibili:format=html5"};
const Args kYouTubeArgs = {"--extractor-args", "youtube:player_client=web,web_safari"};
const Args kXArgs = {"--referer", "https://x.com/"};

Args adult(const std::string& host) {
  return {"--impersonate", "chrome",
          "--age-limit",   "99",
          "--referer",     "https://www." + host + "/",
          "--add-header",  "Accept-Language:en-US,en;q=0.9"};
}

INSTANTIATE_TEST_SUITE_P(
    Site, SiteArgs,
    testing::Values(
        SiteCase{"Unparsable", "bilibili.com/video/1", {}, true},
        SiteCase{"UnknownHostGetsOnlyTheUserAgent", "https://example.com/v.mp4", {}},
        SiteCase{"LocalServerGetsOnlyTheUserAgent", "http://127.0.0.1:8000/clip.mp4", {}},
        SiteCase{"BilibiliInCapitals", "https://WWW.BiliBili.COM/video/BV1", kBilibili},
        SiteCase{"BilibiliShortLink", "https://b23.tv/xyz", kBilibili},
        SiteCase{"Pornhub", "https://www.pornhub.com/view_video.php?viewkey=1",
                 adult("pornhub.com")},
        SiteCase{"PornhubSubdomainKeptInReferer", "https://cn.pornhub.com/v",
                 adult("cn.pornhub.com")},
        SiteCase{"XVideos", "https://www.xvideos.com/video1/x", adult("xvideos.com")},
        // Also ends in "x.com"; the earlier rule wins.
        SiteCase{"XnxxBeforeX", "https://www.xnxx.com/video-1", adult("xnxx.com")},
        SiteCase{"YouTube", "https://m.youtube.com/watch?v=1", kYouTubeArgs},
        SiteCase{"YouTubeShortLink", "https://youtu.be/dQw4w9WgXcQ", kYouTubeArgs},
        // No dot boundary: a longer name with the same ending passes.
        SiteCase{"SuffixWithoutDotBoundary", "https://notyoutube.com/v", kYouTubeArgs},
        SiteCase{"X", "https://x.com/u/status/1", kXArgs},
        SiteCase{"Twitter", "https://mobile.twitter.com/u/status/1", kXArgs},
        SiteCase{"EndsLikeX", "https://www.max.com/v", kXArgs},
        SiteCase{"Douyin",
                 "https://www.douyin.com/video/1",
                 {"--referer", "https://www.douyin.com/", "--add-header",
                  "Accept-Language:zh-CN,zh;q=0.9"}},
        SiteCase{"DouyinSharePage",
                 "https://www.iesdouyin.com/share/video/1",
                 {"--referer", "https://www.douyin.com/", "--add-header",
                  "Accept-Language:zh-CN,zh;q=0.9"}},
        SiteCase{
            "Kuaishou", "https://v.kuaishou.com/abc", {"--referer", "https://www.kuaishou.com/"}},
        SiteCase{"Xiaohongshu",
                 "https://www.xiaohongshu.com/explore/1",
                 {"--referer", "https://www.xiaohongshu.com/"}},
        SiteCase{"XiaohongshuShortLink",
                 "http://xhslink.com/a/b",
                 {"--referer", "https://www.xiaohongshu.com/"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::ytdlp
