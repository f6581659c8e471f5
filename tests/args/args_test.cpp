// yt-dlp's download command line: its exact order, the fallbacks between a
// request and the settings, the per-site rules and the refused options.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The agent text that both the whole command lines and the per-site table expect, compared
// character for character. The two literals are joined by the compiler, so the space that ends the
// first one is part of the value.
const std::string kUa =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/127.0.0.0 Safari/537.36";
// Shared by the base request and by the expected lists, so a row that leaves the address alone can
// use it to show what stands right before the end of the command line.
const std::string kYouTube = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// Starts from the application's defaults and then fixes the fields the expected lists depend on,
// so a changed default for one of these does not break the tests. A test that wants a fallback to
// the settings sets just that field afterwards.
AppSettings plain_settings() {
  AppSettings s = default_settings();
  // Differs from the request's folder on purpose: if the settings' folder were used although the
  // request names one, the "-o" argument would show it.
  s.output_dir = "/settings/dir";
  s.filename_template = "%(title)s.%(ext)s";
  // The three optionals are emptied, not set to "". The two differ: an absent value lets the other
  // side decide, while an empty text is a value that is present, as the proxy row below shows.
  s.speed_limit.reset();
  s.proxy.reset();
  s.cookies_from_browser.reset();
  return s;
}

// The request of the documented example: YouTube, 1080p mp4, metadata only.
DownloadRequest plain_request() {
  DownloadRequest r;
  r.url = kYouTube;
  // Both parts are texts. "1080" ends up inside the height filters of the format expression and
  // "mp4" after "--merge-output-format".
  r.mode = VideoMode{"1080", "mp4"};
  r.output_dir = "/Users/me/Downloads/Tessaro";
  // All three flags are assigned, even those that are false, so the expected command line does not
  // rest on the defaults of DownloadRequest.
  r.embed_metadata = true;
  r.embed_thumbnail = false;
  r.write_thumbnail = false;
  return r;
}

// Whether `run` appears in `args` as consecutive elements.
bool contains_run(const Args& args, const Args& run) {
  // The elements must be neighbours and in this order. That makes a run useful for gaps too:
  // {"10M", "--user-agent"} is found only when nothing stands between the two. An empty run is
  // found in any non-empty list, so it would prove nothing.
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// Used for failure messages only. Nothing is quoted, so an argument that holds a space reads like
// two, and an empty first argument leaves no trace.
std::string joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(BuildArgs, DocumentedYouTubeExampleByteForByte) {
  // The format expression has five alternatives, tried from left to right. The first four carry
  // the limit height<=1080; the last, a bare "best", has none, so a video offered only in larger
  // sizes still has something to match.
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
      "/Users/me/Downloads/Tessaro/%(title)s.%(ext)s",
      "--embed-metadata",
      "--no-playlist",
      kYouTube};
  // ElementsAreArray compares number, order and text of the arguments. An added, dropped or moved
  // option therefore fails here, and a deliberate change to the fixed options has to be made in
  // this list and in the next test's.
  EXPECT_THAT(build_args(plain_request(), plain_settings()), ElementsAreArray(expected));
}

// Every optional step switched on at once, so their relative order shows.
TEST(BuildArgs, EveryStepInItsPlace) {
  // The settings stay plain in this test, so each optional value in the expected list can only
  // come from the request.
  DownloadRequest r = plain_request();
  r.url = "https://www.bilibili.com/video/BV1xx411c7mD";
  // A custom format is expected after "-f" exactly as given, and no "--merge-output-format"
  // follows it, since this mode names no container.
  r.mode = CustomMode{"137+140"};
  r.filename_template = "%(id)s.%(ext)s";
  r.embed_thumbnail = true;
  r.write_thumbnail = true;
  // Each of the three switches has its own option, and the languages become one argument joined by
  // commas: {"zh-Hans", "en"} gives "zh-Hans,en".
  r.subtitles = {
      .enabled = true, .auto_generated = true, .embed = true, .languages = {"zh-Hans", "en"}};
  // With a selection present, "--playlist-items" stands in the place where the documented example
  // has "--no-playlist"; the two do not appear together.
  r.playlist_items = "1-3,7";
  r.speed_limit = "500K";
  // This address holds no user name or password, which is why it may appear on the command line.
  // One with credentials is meant to travel through proxy_environment instead.
  r.proxy = "socks5://127.0.0.1:1080";
  r.cookies_from_browser = "firefox";
  // The capitals must come out as typed, and an option and its value given as two texts must stay
  // next to each other.
  r.extra_args = {"--Write-Description", "--sleep-interval", "3"};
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
                   "--Write-Description",
                   "--sleep-interval",
                   "3",
                   r.url};
  EXPECT_THAT(build_args(r, plain_settings()), ElementsAreArray(expected));
}

// One change to the documented request, the runs that must then appear
// (each as consecutive arguments) and the arguments that must not.
struct Variation {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires of parameter names.
  std::string name;
  // Gets the request and the settings by reference, so one row can fill both sides of a fallback
  // and show which one wins.
  std::function<void(DownloadRequest&, AppSettings&)> change;
  // The order inside a run is checked, but not the order of the runs among themselves. Put options
  // into one run when their relative place matters.
  std::vector<Args> present;
  // Single arguments, each compared as a whole: "--proxy" here would not notice a "--proxy=..."
  // written as one text.
  Args absent;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Variation. Without it a failure would show the struct as raw bytes.
void PrintTo(const Variation& v, std::ostream* os) {
  *os << v.name;
}

// Adds nothing to its base; it exists so that the test body and the table below can be tied
// together by its name.
class BuildArgsVariation : public testing::TestWithParam<Variation> {};

// Each row starts from a fresh base request and settings, so rows cannot influence one another and
// may be reordered freely.
TEST_P(BuildArgsVariation, Holds) {
  const auto& v = GetParam();
  DownloadRequest r = plain_request();
  AppSettings s = plain_settings();
  // Has to run before build_args, and it may change the address as well, which is why the last
  // check reads r.url and not kYouTube.
  v.change(r, s);
  Args args = build_args(r, s);
  // The checks are EXPECT and not ASSERT, so one run of the test reports every missing run and
  // every unwanted argument of the row.
  for (const auto& run : v.present)
    EXPECT_TRUE(contains_run(args, run)) << joined(run) << "\n  not in: " << joined(args);
  for (const auto& a : v.absent)
    EXPECT_EQ(std::count(args.begin(), args.end(), a), 0) << a << "\n  in: " << joined(args);
  // Holds for every row without being listed in it: whatever was changed, the address stays the
  // last argument.
  EXPECT_EQ(args.back(), r.url);
}

// A row that leaves out its last member has an empty `absent` list. Several rows tell a present
// but empty value from a missing one: an empty request template is used as it is and leaves only
// the folder and its slash, while a missing one falls back to the settings' template.
INSTANTIATE_TEST_SUITE_P(
    BuildArgs, BuildArgsVariation,
    testing::Values(Variation{"TrailingSlashesOfTheFolder",
                              [](auto& r, auto&) { r.output_dir = "/tmp/out///"; },
                              {{"-o", "/tmp/out/%(title)s.%(ext)s"}}},
                    Variation{"EmptyRequestTemplateWins",
                              [](auto& r, auto&) { r.filename_template = ""; },
                              {{"-o", "/Users/me/Downloads/Tessaro/"}}},
                    Variation{"SettingsTemplateWhenRequestHasNone",
                              [](auto&, auto& s) { s.filename_template = "%(id)s"; },
                              {{"-o", "/Users/me/Downloads/Tessaro/%(id)s"}}},
                    Variation{"BestInMkv",
                              [](auto& r, auto&) {
                                // "best" is not a height, so the expression is expected without
                                // any height filter. The run goes on to "-o" to show that nothing
                                // else slips in after the container.
                                r.mode = VideoMode{"best", "mkv"};
                              },
                              {{"-f", "bv*+ba/b/bestvideo+bestaudio/best", "--merge-output-format",
                                "mkv", "-o"}}},
                    // yt-dlp would put the extracted audio back into an .mp4 file.
                    Variation{"AudioWithoutRemux",
                              [](auto& r, auto&) {
                                // The run from "10M" straight to "--user-agent" shows that the
                                // remux pair is gone from its usual place, and the second run that
                                // "-x" and its companions stand where "-f" would.
                                r.mode = AudioMode{"mp3", "0"};
                              },
                              {{"--http-chunk-size", "10M", "--user-agent"},
                               {"-x", "--audio-format", "mp3", "--audio-quality", "0", "-o"}},
                              {"--remux-video", "mp4/mkv", "--merge-output-format", "-f"}},
                    Variation{"CustomKeepsRemux",
                              [](auto& r, auto&) { r.mode = CustomMode{"bestaudio"}; },
                              {{"--http-chunk-size", "10M", "--remux-video", "mp4/mkv"},
                               {"-f", "bestaudio", "-o"}},
                              {"--merge-output-format"}},
                    Variation{"SubtitlesOffIgnoresTheRest",
                              [](auto& r, auto&) {
                                // Everything but the main switch is on, so any subtitle option
                                // that does not depend on `enabled` would show up.
                                r.subtitles = {.enabled = false,
                                               .auto_generated = true,
                                               .embed = true,
                                               .languages = {"en"}};
                              },
                              {},
                              {"--write-subs", "--write-auto-subs", "--sub-langs", "--embed-subs"}},
                    Variation{
                        "SubtitlesWithoutLanguages",
                        [](auto& r, auto&) { r.subtitles = {.enabled = true, .embed = true}; },
                        {{"--embed-metadata", "--write-subs", "--embed-subs", "--no-playlist"}},
                        {"--write-auto-subs", "--sub-langs"}},
                    Variation{"EmptyPlaylistSelection",
                              [](auto& r, auto&) { r.playlist_items = ""; },
                              {{"--embed-metadata", kYouTube}},
                              {"--no-playlist", "--playlist-items"}},
                    Variation{"EmptyRequestProxyBeatsSettings",
                              [](auto& r, auto& s) {
                                // An empty text is a present value and wins, which is how a
                                // request turns the proxy off for one download. With reset()
                                // instead, the settings' address would be used.
                                r.proxy = "";
                                s.proxy = "http://127.0.0.1:7890";
                              },
                              {},
                              {"--proxy", "http://127.0.0.1:7890"}},
                    Variation{"SettingsSpeedWhenRequestHasNone",
                              [](auto&, auto& s) { s.speed_limit = "2M"; },
                              {{"--no-playlist", "--limit-rate", "2M", kYouTube}}},
                    Variation{"RequestCookiesBeatSettings",
                              [](auto& r, auto& s) {
                                // The two sides name different browsers, so the row shows which
                                // value was taken and not merely that the option is there.
                                r.cookies_from_browser = "safari";
                                s.cookies_from_browser = "chrome";
                              },
                              {{"--cookies-from-browser", "safari"}},
                              {"chrome"}},
                    Variation{"EmptySettingsValuesAddNothing",
                              [](auto&, auto& s) {
                                // In the settings an empty text counts as no value. Passing it on
                                // would give yt-dlp an option followed by an empty argument.
                                s.speed_limit = "";
                                s.cookies_from_browser = "";
                              },
                              {},
                              {"--limit-rate", "--cookies-from-browser"}},
                    Variation{"QualityAndContainerPassedUnchecked",
                              [](auto& r, auto&) {
                                // Neither text is checked or converted: "720p" lands as it is in
                                // all four height filters and "avi" after the merge option.
                                // Whoever fills VideoMode decides what yt-dlp gets to see.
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

// --- refused extra arguments -----------------------------------------------

// Collects what reaches the application's default logger.
class Collector : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Owns its texts, because the message that spdlog hands to a sink only refers to memory that is
  // valid during the call.
  struct Record {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
  };
  // Filled under the sink's mutex but read by the tests without it. That works as long as the
  // logging happens on the test's own thread and is over before the reading starts.
  std::vector<Record> records;

 protected:
  // base_sink calls this with its mutex held. The payload is the bare message, before any pattern
  // adds a time or level, so tests can compare it with the exact text.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
  }
  // Records are stored at once, so there is nothing to flush, but base_sink declares this pure
  // virtual and needs a definition.
  void flush_() override {}
};

// Puts a default logger with a collecting sink in place for the life of the
// object, at the given level.
struct CapturedLog {
  std::shared_ptr<Collector> sink = std::make_shared<Collector>();
  // Members are initialised before the constructor's body runs, so this still gets the old default
  // logger. Taken after set_default_logger, it would be the new one and the destructor would
  // restore nothing.
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();

  explicit CapturedLog(spdlog::level::level_enum level = spdlog::level::info) {
    // Named differently from the "ytdlp" that warnings() looks for. A message logged directly
    // through this logger is collected but not counted as one of the module's warnings.
    auto logger = std::make_shared<spdlog::logger>("tessaro", sink);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  // Puts back what was the default at construction, so objects whose lives overlap must end in the
  // reverse order of their creation, as scopes do by themselves.
  ~CapturedLog() { spdlog::set_default_logger(previous); }

  // The warnings of the "ytdlp" module.
  std::vector<std::string> warnings() const {
    // Both the logger's name and the exact level must match, so an error or an info record of the
    // same module is left out. Tests that want to see every record read sink->records.
    std::vector<std::string> out;
    for (const auto& r : sink->records)
      if (r.logger == "ytdlp" && r.level == spdlog::level::warn) out.push_back(r.text);
    return out;
  }
};

// Needs a command line with "--no-playlist" in it, so the request must not select playlist items.
// It must not set a speed limit, proxy or cookies either, as those come after the playlist step
// and would be taken for extra arguments.
Args extra_part(const Args& args) {
  // What build_args placed between the playlist step and the address.
  auto from = std::find(args.begin(), args.end(), "--no-playlist");
  return Args(from + 1, args.end() - 1);
}

TEST(BuildArgsExtra, BlockedTextsDroppedWithOneWarningEach) {
  // Has to exist before build_args is called: warnings go to whatever logger is the default at
  // that moment.
  CapturedLog log;
  DownloadRequest r = plain_request();
  r.extra_args = {"--EXEC=rm -rf ~",
                  "--config-location",
                  "",
                  "--exec-before-download",
                  "--execx",
                  "--exec-after-download=touch x",
                  "--Batch-File=urls.txt",
                  "--parse-metadata",
                  "--load-info-json",
                  "--external-downloader",
                  "--external-downloader-args",
                  "--write-comments"};
  Args args = build_args(r, plain_settings());
  EXPECT_THAT(extra_part(args), ElementsAreArray(Args{"--execx", "--write-comments"}));
  EXPECT_THAT(
      log.warnings(),
      ElementsAreArray({"已拦截危险参数: --EXEC=rm -rf ~", "已拦截危险参数: --config-location",
                        "已拦截危险参数: --exec-before-download",
                        "已拦截危险参数: --exec-after-download=touch x",
                        "已拦截危险参数: --Batch-File=urls.txt", "已拦截危险参数: --parse-metadata",
                        "已拦截危险参数: --load-info-json", "已拦截危险参数: --external-downloader",
                        "已拦截危险参数: --external-downloader-args"}));
}

TEST(BuildArgsExtra, OptionAndValueAsTwoTextsDropOnlyTheOption) {
  CapturedLog log;
  DownloadRequest r = plain_request();
  r.extra_args = {"--exec", "echo hi", "--no-mtime"};
  Args args = build_args(r, plain_settings());
  EXPECT_THAT(extra_part(args), ElementsAreArray(Args{"echo hi", "--no-mtime"}));
  EXPECT_THAT(log.warnings(), ElementsAreArray({"已拦截危险参数: --exec"}));
}

// yt-dlp takes an unambiguous beginning of a long option for the whole
// option, so beginnings of the refused options are refused as well.
TEST(BuildArgsExtra, AbbreviationsOfBlockedOptionsAreRefused) {
  CapturedLog log;
  DownloadRequest r = plain_request();
  r.extra_args = {"--exec-b", "--exec-befo=touch /tmp/x",
                  "--batch",  "--LOAD-I=x.json",
                  "--pars",   "--conf",
                  "--exe",    "--exec-bx"};
  Args args = build_args(r, plain_settings());
  // Ambiguous to yt-dlp itself, and not a beginning of a refused option.
  EXPECT_THAT(extra_part(args), ElementsAreArray(Args{"--exe", "--exec-bx"}));
  // Only the number of warnings is checked here; their wording is compared in the tests above.
  EXPECT_EQ(log.warnings().size(), 6u);
}

// yt-dlp's current names for the refused powers are refused too.
TEST(BuildArgsExtra, CurrentNamesOfRefusedOptionsAreRefused) {
  CapturedLog log;
  DownloadRequest r = plain_request();
  r.extra_args = {
      "--config-locations=evil.conf", "--use-postprocessor", "Exec:exec_cmd=touch x",
      "--downloader=aria2c",          "--Downloader-Args",   "--download-archive=seen.txt"};
  Args args = build_args(r, plain_settings());
  EXPECT_THAT(extra_part(args),
              ElementsAreArray(Args{"Exec:exec_cmd=touch x", "--download-archive=seen.txt"}));
  EXPECT_EQ(log.warnings().size(), 4u);
}

// The module's records carry its name and go wherever the application's
// default logger writes, at that logger's level, whatever logger was the
// default before.
TEST(BuildArgsExtra, WarningsReachTheDefaultLoggerAtItsLevel) {
  DownloadRequest r = plain_request();
  r.extra_args = {"--exec=true"};
  {
    // At level err a warning is dropped before it reaches the sink. The check looks at all
    // records, not at warnings(), so a message under any logger's name would fail it.
    CapturedLog quiet(spdlog::level::err);
    build_args(r, plain_settings());
    EXPECT_TRUE(quiet.sink->records.empty());
  }
  // A second logger with a sink of its own, made after the first was taken down. If the module
  // held on to the logger it met first, this sink would stay empty.
  CapturedLog log;
  build_args(r, plain_settings());
  EXPECT_THAT(log.warnings(), ElementsAreArray({"已拦截危险参数: --exec=true"}));
}

// Options that run a program or load code, and their beginnings as yt-dlp
// would complete them, are refused; the whole name of a harmless option that
// begins the same way is an exact match to yt-dlp and passes.
TEST(BuildArgsExtra, ProgramAndCodeOptionsAreRefusedButExactHarmlessNamesPass) {
  struct Case {
    const char* text;
    bool refused;
  };
  for (const auto& c : std::vector<Case>{
           {"--netrc-cmd=cat ~/secret", true},
           {"--NETRC-CMD", true},
           {"--netrc-c", true},
           {"--netrc-", true},
           {"--netrc", false},
           {"--Netrc", false},
           {"--netrc-location=/home/u/.netrc", false},
           {"--ffmpeg-location=/tmp/evil", true},
           {"--ffmpeg-loc", true},
           {"--ffmpeg", true},
           {"--avconv-location", true},
           {"--avconv-l=/tmp/evil", true},
           {"--plugin-dirs=/tmp/plugins", true},
           {"--plugin-d", true},
           {"--plugin", true},
           {"--no-plugin-dirs", false},
       }) {
    // Made anew for each text, so the number of warnings starts at zero and belongs to this text
    // alone.
    CapturedLog log;
    DownloadRequest r = plain_request();
    r.extra_args = {c.text};
    Args args = build_args(r, plain_settings());
    // With a single extra text, an empty rest means it was dropped and anything else that it got
    // through. The text is added to the message because all cases share one test.
    EXPECT_EQ(extra_part(args).empty(), c.refused) << c.text;
    EXPECT_EQ(log.warnings().size(), c.refused ? 1u : 0u) << c.text;
  }
}

// --- hosts and sites ------------------------------------------------------------

struct HostCase {
  std::string url;
  std::optional<std::string> host;
};

// The quotes show where an address with white space around it begins and ends.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << '"' << c.url << '"';
}

class HostOf : public testing::TestWithParam<HostCase> {};

// Compares two optionals, so an address without a host must give nothing at all; an empty text
// would not count as equal.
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
  // Tells two cases apart that both have an empty list: an unknown host still gets the user agent,
  // an address without a host gets no arguments whatever.
  bool no_host = false;
};

void PrintTo(const SiteCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteArgs : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteArgs, Table) {
  const auto& c = GetParam();
  // Stays empty for an address without a host, and ElementsAreArray then demands an empty answer.
  // Otherwise the user agent comes first and the site's own arguments follow.
  Args expected;
  if (!c.no_host) {
    expected = {"--user-agent", kUa};
    expected.insert(expected.end(), c.after_user_agent.begin(), c.after_user_agent.end());
  }
  EXPECT_THAT(site_specific_args(c.url), ElementsAreArray(expected));
}

// The same arguments are written out in EveryStepInItsPlace, and those of YouTube in the
// documented example, so a changed site rule has to be changed in both places.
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
