#include <sstream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "commands.hpp"
#include "dispatch_support.hpp"
#include "media_fixture.hpp"
#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::FakeTool;
using test::TempHome;
using Runs = std::vector<std::vector<std::string>>;

const std::string kBilibili = "https://www.bilibili.com/video/BV1xx411c7mD";
const std::string k412 =
    "ERROR: [BiliBili] BV1xx411c7mD: Unable to download webpage: HTTP Error 412: Precondition "
    "Failed\n";

// The argument list of one probe run, with the site's own arguments as the
// command-line module builds them.
std::vector<std::string> probe_argv(const std::string& url,
                                    const std::vector<std::string>& options = {},
                                    const std::string& scope = "--no-playlist") {
  std::vector<std::string> argv = {"-J",
                                   "--no-warnings",
                                   "--no-call-home",
                                   "--skip-download",
                                   "--flat-playlist",
                                   scope,
                                   "--retries",
                                   "3",
                                   "--socket-timeout",
                                   "15"};
  for (const auto& a : ytdlp::site_specific_args(url)) argv.push_back(a);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.push_back(url);
  return argv;
}

// Collects what the application's logger writes while it lives.
struct LogCapture {
  std::ostringstream text;
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    sink->set_pattern("%n|%l|%v");
    auto logger = std::make_shared<spdlog::logger>("tessaro", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous); }
};

TEST(RunProbe, PassesProxyAndCookieBrowserOnlyWhenNotEmpty) {
  TempHome home;
  FakeTool tool(home.path, "exit 0");
  const std::string url = "https://example.com/v/1";
  struct Case {
    std::optional<std::string> proxy, browser;
    std::vector<std::string> options;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, {}},
           {"", "", {}},
           {"socks5://127.0.0.1:1080",
            "firefox",
            {"--proxy", "socks5://127.0.0.1:1080", "--cookies-from-browser", "firefox"}},
           // A password stays off the command line (see ProxyPassword below).
           {"http://alice:pw@127.0.0.1:3128", "firefox", {"--cookies-from-browser", "firefox"}},
       }) {
    fs::remove(tool.log);
    auto ran = test::run_coroutine(ytdlp::run_probe(tool.program, url, c.proxy, c.browser));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(tool.runs(), Runs{probe_argv(url, c.options)});
  }
}

// Every probe is a flat listing; only the flag asks for the list of an
// address that is both a video and a list, and the Bilibili retry keeps it.
TEST(RunProbe, ListsFlatAndReadsTheListOnlyWhenAsked) {
  TempHome home;
  LogCapture quiet;
  FakeTool tool(home.path, test::print_file(home.path, "err", k412, true) + "\nexit 1");
  for (const auto& [playlist, scope] : std::vector<std::pair<bool, std::string>>{
           {false, "--no-playlist"}, {true, "--yes-playlist"}}) {
    fs::remove(tool.log);
    auto info = test::run_coroutine(
        ytdlp::probe(kBilibili, tool.program.string(), std::nullopt, std::nullopt, {}, playlist));
    ASSERT_FALSE(info);
    const Runs runs = tool.runs();
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs.front(), probe_argv(kBilibili, {}, scope));
    EXPECT_EQ(runs.back(), probe_argv(kBilibili, {"--cookies-from-browser", "safari"}, scope));
  }
}

TEST(Probe, BilibiliRefusalIsRetriedWithEachBrowserInTurn) {
  TempHome home;
  const std::vector<std::string> all = {"chrome", "edge", "brave", "firefox", "safari"};
  struct Case {
    std::string url;
    std::string error;
    std::optional<std::string> browser;  // the cookie-browser setting
    std::vector<std::string> retried;    // browsers tried after the first run
  };
  for (const auto& c : std::vector<Case>{
           {kBilibili, k412, std::nullopt, all},
           {"https://space.bilibili.com/12345", "HTTP Error 412", std::nullopt, all},
           {kBilibili, "ERROR: PRECONDITION not met", std::nullopt, all},
           {kBilibili, k412, "", {}},  // an empty setting still counts as a choice
           {kBilibili, k412, "chrome", {}},
           {kBilibili, "ERROR: HTTP Error 403: Forbidden", std::nullopt, {}},
           {"https://www.youtube.com/watch?v=abc", k412, std::nullopt, {}},
           {"https://bilibili.com.example.org/v", k412, std::nullopt, {}},
       }) {
    SCOPED_TRACE(c.url + " / " + c.error + " / " + c.browser.value_or("(none)"));
    fs::remove_all(home.path / "t");
    FakeTool tool(home.path / "t",
                  test::print_file(home.path / "t", "err", c.error, true) + "\nexit 1");
    LogCapture log;
    auto info =
        test::run_coroutine(ytdlp::probe(c.url, tool.program.string(), std::nullopt, c.browser));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), ytdlp::humanize_error(c.error, c.url));

    std::vector<std::string> first_options;
    if (c.browser && !c.browser->empty()) first_options = {"--cookies-from-browser", *c.browser};
    Runs expected = {probe_argv(c.url, first_options)};
    std::string records;
    for (const auto& b : c.retried) {
      expected.push_back(probe_argv(c.url, {"--cookies-from-browser", b}));
      records += "ytdlp|info|Bilibili 412 — 重试使用 " + b + " cookies\n";
    }
    EXPECT_EQ(tool.runs(), expected);
    EXPECT_EQ(log.text.str(), records);
  }
}

TEST(Probe, RetryStopsAtTheFirstBrowserThatWorks) {
  TempHome home;
  LogCapture quiet;
  auto script = [](std::string answer) {
    return "case \"$*\" in *'--cookies-from-browser brave'*) echo '" + answer +
           "'; exit 0;; esac\necho 'HTTP Error 412' >&2; exit 1";
  };
  FakeTool good(home.path / "good", script(R"({"id": "BV1", "title": "番剧"})"));
  auto info = test::run_coroutine(
      ytdlp::probe(kBilibili, good.program.string(), std::nullopt, std::nullopt));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->title, "番剧");
  EXPECT_EQ(good.runs().size(), 4u);  // the first run, then chrome, edge and brave

  // A retry that succeeds with unreadable output is the answer; no more browsers.
  FakeTool garbled(home.path / "garbled", script("<html>"));
  info = test::run_coroutine(
      ytdlp::probe(kBilibili, garbled.program.string(), std::nullopt, std::nullopt));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "yt-dlp 返回 JSON 解析失败");
  EXPECT_EQ(garbled.runs().size(), 4u);
}

TEST(Probe, ToolMissingOrNotStartable) {
  auto info =
      test::run_coroutine(ytdlp::probe_with(std::nullopt, kBilibili, std::nullopt, std::nullopt));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "未找到 yt-dlp，请前往设置安装或配置路径");

  // Found (a regular file) but not runnable.
  TempHome home;
  test::write_text(home.path / "yt-dlp", "#!/bin/sh\n");
  info = test::run_coroutine(
      ytdlp::probe(kBilibili, (home.path / "yt-dlp").string(), std::nullopt, std::nullopt));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "调用 yt-dlp 失败");
}

TEST(Probe, BadOutputGivesAMessage) {
  TempHome home;
  const std::string url = "https://example.com/v/1";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;  // empty: any message that is not empty
  };
  for (const auto& c : std::vector<Case>{
           {"garbage", "head -c 20000 /dev/urandom; exit 0", "yt-dlp 返回 JSON 解析失败"},
           {"nothing", "exit 0", "yt-dlp 返回 JSON 解析失败"},
           {"megabytes of json", "printf '{\"id\": \"'; head -c 4000000 /dev/zero | tr '\\0' a",
            "yt-dlp 返回 JSON 解析失败"},
           {"silent failure", "exit 2", "未知错误"},
           {"megabytes on stderr",
            "head -c 5000000 /dev/zero | tr '\\0' x >&2; printf '\\nERROR: giving up\\n' >&2; "
            "exit 1",
            ""},
           {"binary on stderr", "head -c 100000 /dev/urandom >&2; exit 1", ""},
           {"killed", "kill -KILL $$", "未知错误"},
       }) {
    FakeTool tool(home.path / c.name, c.body);
    auto info =
        test::run_coroutine(ytdlp::probe(url, tool.program.string(), std::nullopt, std::nullopt));
    ASSERT_FALSE(info) << c.name;
    if (c.expected.empty())
      EXPECT_FALSE(info.error().empty()) << c.name;
    else
      EXPECT_EQ(info.error(), c.expected) << c.name;
  }
}

TEST(ProbeUrl, TakesToolProxyAndBrowserFromTheSettings) {
  TempHome home;
  FakeTool tool(home.path, R"(echo '{"id": "x", "title": "t", "duration": 3}')");
  auto state = make_app_state(nullptr, home.path / "data");
  state->settings.with([&](AppSettings& s) {
    s.ytdlp_path = tool.program.string();
    s.proxy = "http://127.0.0.1:8080";
    s.cookies_from_browser = "firefox";
  });
  const std::string url = "https://example.com/v/1";
  auto info = test::run_coroutine(probe_url(*state, url));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (VideoInfo{.id = "x", .title = "t", .duration = 3.0}));
  EXPECT_EQ(tool.runs(), Runs{probe_argv(url, {"--proxy", "http://127.0.0.1:8080",
                                               "--cookies-from-browser", "firefox"})});
}

// The command as the page calls it: "playlist" is optional, and only true
// reads the address as its list.
TEST(ProbeUrl, PlaylistArgumentThroughTheDispatcher) {
  TempHome home;
  FakeTool tool(home.path, R"(echo '{"id": "x", "title": "t"}')");
  // The stand-in interface loop outlives the runtime, whose worker threads
  // post the answer to it.
  boost::asio::io_context ui;
  auto ui_work = boost::asio::make_work_guard(ui);
  auto state = make_app_state(nullptr, home.path / "data");
  state->settings.with([&](AppSettings& s) { s.ytdlp_path = tool.program.string(); });
  Runtime runtime{1};
  App app{Shell{}, state, &runtime.io};
  app.shell.post_to_ui = [&ui](std::function<void()> job) {
    boost::asio::post(ui, std::move(job));
  };
  const std::string url = "https://example.com/watch?v=1&list=2";
  for (const auto& [args, scope] : std::vector<std::pair<Json, std::string>>{
           {Json{{"url", url}}, "--no-playlist"},
           {Json{{"url", url}, {"playlist", nullptr}}, "--no-playlist"},
           {Json{{"url", url}, {"playlist", false}}, "--no-playlist"},
           {Json{{"url", url}, {"playlist", true}}, "--yes-playlist"},
       }) {
    SCOPED_TRACE(args.dump());
    fs::remove(tool.log);
    auto outcome = test::call_on_ui(app, ui, command_table(), "probe_url", args);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["id"], "x");
    EXPECT_EQ(tool.runs(), Runs{probe_argv(url, {}, scope)});
  }
}

// An address that is not http(s) never reaches the tool: the probe answers
// the address's message and runs nothing.
TEST(ProbeUrl, RefusesAddressesThatAreNotHttpAndRunsNothing) {
  TempHome home;
  FakeTool tool(home.path, R"(echo '{"id": "x"}')");
  auto state = make_app_state(nullptr, home.path / "data");
  state->settings.with([&](AppSettings& s) { s.ytdlp_path = tool.program.string(); });
  for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
           {"--exec=touch pwned", "无效链接: relative URL without a base"},
           {"-o/tmp/x", "无效链接: relative URL without a base"},
           {"file:///etc/passwd", "仅允许 http/https 链接（当前: file）"}}) {
    auto info = test::run_coroutine(probe_url(*state, url));
    ASSERT_FALSE(info) << url;
    EXPECT_EQ(info.error(), message);
  }
  EXPECT_FALSE(fs::exists(tool.log));
}

// The probe's child, and the Bilibili retries, see the password only in
// their environment, which no other user can read.
TEST(RunProbe, ProxyPasswordIsInTheEnvironmentNotTheCommandLine) {
  TempHome home;
  const fs::path seen = home.path / "seen";
  fs::create_directories(seen);
  // The version query reaches no site and so gets no proxy.
  FakeTool tool(home.path,
                "if [ \"$*\" = --version ]; then exit 0; fi\n"
                "tr '\\0' '\\n' < /proc/$$/cmdline > '" +
                    seen.string() + "/cmdline-'$$\n" + "tr '\\0' '\\n' < /proc/$$/environ > '" +
                    seen.string() + "/environ-'$$\n" +
                    "echo 'ERROR: HTTP Error 412: Precondition Failed' >&2; exit 1");
  const std::string proxy = "http://alice:s3cret@127.0.0.1:3128";
  auto info = test::run_coroutine(ytdlp::probe_with(tool.program, kBilibili, proxy, std::nullopt));
  ASSERT_FALSE(info);
  ASSERT_EQ(tool.runs().size(), 6u);  // the probe and its five retries
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(seen)) {
    const std::string name = entry.path().filename().string();
    const std::string text = test::read_text(entry.path());
    if (name.starts_with("cmdline-")) {
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("s3cret"))) << name;
      ++checked;
    } else {
      EXPECT_THAT(text, ::testing::HasSubstr("\nhttp_proxy=" + proxy + "\n")) << name;
      EXPECT_THAT(text, ::testing::HasSubstr("\nhttps_proxy=" + proxy + "\n")) << name;
    }
  }
  EXPECT_EQ(checked, 6u);
}

// Debian's yt-dlp against the loopback media server: nothing leaves the machine.
class RealProbe : public ::testing::Test {
 protected:
  TempHome home;  // yt-dlp keeps a cache in the home folder
  test::MediaServer server;

  std::expected<VideoInfo, std::string> probe(const std::string& url) {
    return test::run_coroutine(ytdlp::probe(url, "/usr/bin/yt-dlp", std::nullopt, std::nullopt));
  }
};

TEST_F(RealProbe, PlainFile) {
  const std::string url = server.url("clip.mp4");
  auto info = probe(url);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->id, "clip");
  EXPECT_EQ(info->webpage_url, url);
  EXPECT_EQ(info->extractor, "Generic");
  EXPECT_FALSE(info->is_playlist);
  ASSERT_EQ(info->formats.size(), 1u);
  EXPECT_EQ(info->formats[0].ext, "mp4");
}

// Three <video> tags make a list to the generic reader, whichever way the
// address is read; the entries' addresses are the media's, made absolute.
TEST_F(RealProbe, PageWithSeveralVideosIsAListOfEntries) {
  const std::string url = server.url("list.html");
  for (bool playlist : {false, true}) {
    SCOPED_TRACE(playlist);
    auto info = test::run_coroutine(
        ytdlp::probe(url, "/usr/bin/yt-dlp", std::nullopt, std::nullopt, {}, playlist));
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->is_playlist);
    EXPECT_EQ(info->title, "三个视频");
    EXPECT_EQ(info->playlist_count, 3u);
    ASSERT_TRUE(info->entries);
    std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>>>
        entries;
    for (const auto& e : *info->entries) entries.emplace_back(e.id, e.url, e.title);
    EXPECT_EQ(entries, (decltype(entries){
                           {"list-1", server.url("entries/one.mp4"), "三个视频 (1)"},
                           {"list-2", server.url("entries/two.mp4"), "三个视频 (2)"},
                           {"list-3", server.url("entries/three.mp4"), "三个视频 (3)"},
                       }));
  }
}

TEST_F(RealProbe, SubtitleTrackIsListed) {
  auto info = probe(server.url("subs.html"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->entries);
  EXPECT_EQ(info->subtitles, std::vector<std::string>{"en"});
}

TEST_F(RealProbe, DashManifestHasSeparateVideoAndAudio) {
  auto info = probe(server.url("dash/manifest.mpd"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->id, "manifest");
  std::vector<std::tuple<bool, bool, std::optional<std::string>>> kinds;
  for (const auto& f : info->formats) kinds.emplace_back(f.has_video, f.has_audio, f.resolution);
  EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(
                         std::tuple(true, false, std::optional<std::string>("320x240")),
                         std::tuple(false, true, std::optional<std::string>("audio only"))));
}

TEST_F(RealProbe, GoesThroughAProxyThatAsksForAPassword) {
  test::AuthProxy proxy("alice", "s3cr:t@pw", home.path / "proxied.log");
  const std::string url = server.url("dash/manifest.mpd");
  auto info = test::run_coroutine(
      ytdlp::probe(url, "/usr/bin/yt-dlp", proxy.url("alice", "s3cr%3At%40pw"), std::nullopt));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->id, "manifest");
  EXPECT_THAT(proxy.passed_on(), ::testing::HasSubstr(url + "\n"));

  info = test::run_coroutine(
      ytdlp::probe(url, "/usr/bin/yt-dlp", proxy.url("alice", "wrong"), std::nullopt));
  EXPECT_FALSE(info);
}

TEST_F(RealProbe, MissingFileAndPageWithoutMedia) {
  auto info = probe(server.url("gone.mp4"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "视频不存在或已被删除（HTTP 404）。");

  const std::string page = server.url("nomedia.html");
  info = probe(page);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "yt-dlp 暂不支持此链接：\n" + page);
}

}  // namespace
}  // namespace tessaro
