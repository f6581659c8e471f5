// Keeping yt-dlp current: the rule that calls a version outdated, the check
// file read as hostile text, the status's update facts and the check on
// request, with the release service and the installer replaced by fakes.
#include <chrono>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "state.hpp"
#include "tools.hpp"
#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::TempHome;
using test::write_script;

constexpr sys_days kToday = sys_days(2026y / December / 16);
// 2025-01-15T12:00:00Z: the fixture's clock, in the past of any real one, so
// that a check file written at this time is never ahead of the real clock.
constexpr std::int64_t kNow = 1736942400;

TEST(Outdated, ByTheLatestReleaseOrElseByAge) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> latest;
    bool outdated;
  };
  for (const auto& c : std::vector<Case>{
           {"2026.12.01", "2026.12.01", false},
           {"2026.11.30", "2026.12.01", true},
           {"2026.12.01", "2026.12.01.1", true},  // a nightly's build counts
           {"2026.12.01.7", "2026.12.01.6", false},
           {"2026.12.01.7", "2026.12.01", false},
           {"2027.01.01", "2026.12.01", false},
           {"2023.03.04", "2026.12.01", true},
           // No latest known (or none readable): more than 90 days old.
           {"2026.09.17", std::nullopt, false},  // exactly 90 days
           {"2026.09.16", std::nullopt, true},
           {"2023.03.04", std::nullopt, true},
           {"2023.03.04", "not a version", true},
           {"2026.12.15", "garbage", false},
           {"2026.12.30", std::nullopt, false},  // ahead of the clock
           // Nothing is known of a version that is not a date.
           {"2023.13.40", std::nullopt, false},
           {"2023.02.30", "2026.12.01", true},   // still a version by its numbers
           {"2023.02.30", std::nullopt, false},  // but no day to count from
           {"", "2026.12.01", false},
           {"unknown", "2026.12.01", false},
           {std::nullopt, "2026.12.01", false},
       }) {
    EXPECT_EQ(outdated(c.version, c.latest, kToday), c.outdated)
        << c.version.value_or("(none)") << " against " << c.latest.value_or("(none)");
  }
}

TEST(ToolCheckFile, HostileContentReadsAsNeverChecked) {
  const ToolCheck never{};
  struct Case {
    std::string text;
    ToolCheck expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"checked_at": 1736900000, "ytdlp_latest": "2026.12.01"})",
            {1736900000, "2026.12.01"}},
           {R"({"checked_at": 1736900000, "ytdlp_latest": "2026.12.01.123456"})",
            {1736900000, "2026.12.01.123456"}},
           {R"({"checked_at": 1736900000})", {1736900000, std::nullopt}},
           {R"({"checked_at": 1736900000, "ytdlp_latest": null, "other": [1]})",
            {1736900000, std::nullopt}},
           {R"({"checked_at": )" + std::to_string(kNow) + "}", {kNow, std::nullopt}},
           {"", never},
           {"{", never},
           {"[]", never},
           {"null", never},
           {R"({"ytdlp_latest": "2026.12.01"})", never},
           {R"({"checked_at": "1736900000", "ytdlp_latest": "2026.12.01"})", never},
           {R"({"checked_at": 1736900000.5, "ytdlp_latest": "2026.12.01"})", never},
           {R"({"checked_at": -1, "ytdlp_latest": "2026.12.01"})", never},
           {R"({"checked_at": 99999999999999999999})", never},
           {R"({"checked_at": )" + std::to_string(kNow + 1) + "}", never},  // in the future
           {R"({"checked_at": 1736900000, "ytdlp_latest": 20261201})", never},
           {R"({"checked_at": 1736900000, "ytdlp_latest": "latest"})", never},
           {R"({"checked_at": 1736900000, "ytdlp_latest": "--exec rm"})", never},
           {R"({"checked_at": 1736900000, "ytdlp_latest": " 2026.12.01\n"})", never},
           {R"({"checked_at": 1736900000, "ytdlp_latest": ["2026.12.01"]})", never},
       }) {
    EXPECT_EQ(read_tool_check(c.text, kNow), c.expected) << c.text;
  }
}

TEST(ToolCheckFile, DueWhenNeverCheckedOrADayOld) {
  struct Case {
    std::optional<std::int64_t> checked_at;
    bool due;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, true},
                                         {kNow, false},
                                         {kNow - 60, false},
                                         {kNow - kToolCheckSpacing + 1, false},
                                         {kNow - kToolCheckSpacing, true},
                                         {kNow - 30 * kToolCheckSpacing, true},
                                         {kNow + 3600, true}}) {
    EXPECT_EQ(check_due({c.checked_at, "2026.12.01"}, kNow), c.due) << c.checked_at.value_or(-1);
  }
}

// A data folder in a throwaway home, with the release service, the installer
// and the runtime search replaced and a clock fixed at kNow.
struct UpdateFixture {
  TempHome home;
  fs::path data = home.path / "data";
  fs::path own = *ytdlp::private_tool_path();
  std::shared_ptr<AppState> state;
  std::optional<std::string> latest = "2025.01.10";
  int latest_calls = 0;
  std::vector<std::optional<std::string>> install_proxies;

  UpdateFixture() { open(); }

  // A start of the application on the data folder; the count of calls to
  // the release service begins anew with it.
  void open() {
    latest_calls = 0;
    state = make_app_state([](std::string_view, const Json&) {}, data);
    state->tools.now = [] { return kNow; };
    state->tools.find_runtime = []() -> asio::awaitable<std::optional<JsRuntime>> {
      co_return std::nullopt;
    };
    state->tools.latest_version =
        [this](std::optional<std::string>) -> asio::awaitable<std::optional<std::string>> {
      ++latest_calls;
      co_return latest;
    };
    state->tools.install = [this](ytdlp::InstallProgress, std::optional<std::string> proxy)
        -> asio::awaitable<std::expected<std::string, std::string>> {
      install_proxies.push_back(proxy);
      co_return std::unexpected(std::string("安装失败"));
    };
  }

  // A stand-in yt-dlp that answers `version`.
  static void tool(const fs::path& at, const std::string& version) {
    write_script(at, "echo " + version);
  }
};

TEST(UpdateCheck, StatusAnswersFromMemoryAndTheCheckFile) {
  UpdateFixture f;
  UpdateFixture::tool(f.own, "2024.12.20");
  YtDlpStatus status = test::run_coroutine(check_ytdlp(*f.state));
  EXPECT_EQ(status.version, "2024.12.20");
  EXPECT_EQ(status.latest_version, std::nullopt);
  EXPECT_EQ(status.outdated, false);  // 26 days old, nothing newer known
  EXPECT_EQ(status.managed, true);
  EXPECT_EQ(f.latest_calls, 0);  // the status never asks the release service

  // The check learns the latest release and writes it down, privately.
  test::run_coroutine(check_latest(f.state));
  EXPECT_EQ(f.latest_calls, 1);
  struct stat st {};
  ASSERT_EQ(::stat((f.data / "tool_check.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(test::read_text(f.data / "tool_check.json")),
            (Json{{"checked_at", kNow}, {"ytdlp_latest", "2025.01.10"}}));

  // The next start reads it back: no check is due, and the status knows.
  f.open();
  EXPECT_FALSE(check_due(f.state->tool_check.copy(), kNow));
  status = test::run_coroutine(check_ytdlp(*f.state));
  EXPECT_EQ(status.latest_version, "2025.01.10");
  EXPECT_EQ(status.outdated, true);
  EXPECT_EQ(f.latest_calls, 0);

  // A hostile file is a check that never happened.
  test::write_text(f.data / "tool_check.json",
                   R"({"checked_at": 1736900000, "ytdlp_latest": "../../bin/sh"})");
  f.open();
  EXPECT_EQ(f.state->tool_check.copy(), ToolCheck{});
  EXPECT_EQ(test::run_coroutine(check_ytdlp(*f.state)).latest_version, std::nullopt);
}

TEST(UpdateCheck, CheckUpdatesAnswersOutdatedAndManaged) {
  struct Case {
    std::string version;
    std::optional<std::string> latest;
    bool configured;  // the tool is the configured ytdlp_path, not the private copy
    bool outdated;
    bool managed;
  };
  for (const auto& c : std::vector<Case>{
           {"2024.12.20", "2025.01.10", false, true, true},
           {"2025.01.10", "2025.01.10", false, false, true},
           {"2024.12.20", "2025.01.10", true, true, false},
           {"2025.01.10", "2025.01.10", true, false, false},
           // The release service failed: no latest, judged by age alone.
           {"2024.12.20", std::nullopt, false, false, true},
           {"2023.03.04", std::nullopt, true, true, false},
           // An answer that is not a version date is no answer.
           {"2023.03.04", "<html>", false, true, true},
       }) {
    UpdateFixture f;
    f.latest = c.latest;
    // The switch is off here, so that no update starts behind the answer.
    f.state->settings.with([](AppSettings& s) { s.auto_update_tools = false; });
    const fs::path tool = c.configured ? f.home.path / "chosen" / "yt-dlp" : f.own;
    UpdateFixture::tool(tool, c.version);
    if (c.configured) {
      // The private copy is there too, but the configured file wins.
      UpdateFixture::tool(f.own, "2023.03.04");
      f.state->settings.with([&](AppSettings& s) { s.ytdlp_path = tool.string(); });
    }
    YtDlpStatus status = test::run_coroutine(check_updates(f.state));
    const std::string label = c.version + " / " + c.latest.value_or("(none)");
    EXPECT_EQ(f.latest_calls, 1) << label;
    EXPECT_EQ(status.path, tool.string()) << label;
    EXPECT_EQ(status.latest_version,
              c.latest && c.latest->starts_with("20") ? c.latest : std::nullopt)
        << label;
    EXPECT_EQ(status.outdated, c.outdated) << label;
    EXPECT_EQ(status.managed, c.managed) << label;
    EXPECT_TRUE(f.install_proxies.empty()) << label;
    // Asked again, regardless of the check a moment ago.
    test::run_coroutine(check_updates(f.state));
    EXPECT_EQ(f.latest_calls, 2) << label;
  }
}

TEST(UpdateCheck, TheBackgroundCheckRunsWhenDueAndUsesTheProxy) {
  UpdateFixture f;
  UpdateFixture::tool(f.own, "2025.01.10");
  f.state->settings.with([](AppSettings& s) { s.proxy = "http://127.0.0.1:9"; });
  std::optional<std::string> proxy_seen;
  f.state->tools.latest_version =
      [&](std::optional<std::string> proxy) -> asio::awaitable<std::optional<std::string>> {
    proxy_seen = proxy;
    ++f.latest_calls;
    co_return "2025.01.10";
  };
  boost::asio::io_context io;
  start_tool_upkeep(f.state, io.get_executor(), std::chrono::milliseconds(0));
  io.run();
  EXPECT_EQ(f.latest_calls, 1);
  EXPECT_EQ(proxy_seen, "http://127.0.0.1:9");
  EXPECT_EQ(f.state->tool_check.copy(), (ToolCheck{kNow, "2025.01.10"}));

  // Fresh now: the next start asks nothing.
  f.open();
  f.state->tools.now = [] { return kNow + kToolCheckSpacing - 1; };
  io.restart();
  start_tool_upkeep(f.state, io.get_executor(), std::chrono::milliseconds(0));
  io.run();
  EXPECT_EQ(f.latest_calls, 0);
  // A day later it asks again.
  f.state->tools.now = [] { return kNow + kToolCheckSpacing; };
  io.restart();
  start_tool_upkeep(f.state, io.get_executor(), std::chrono::milliseconds(0));
  io.run();
  EXPECT_EQ(f.latest_calls, 1);
}

// With the runtime missing, a YouTube probe that finds no format explains the
// runtime; with one found, the format.
TEST(UpdateCheck, AProbeThatFindsNoFormatNamesTheMissingRuntime) {
  TempHome home;
  test::FakeTool tool(home.path / "tools",
                      "if [ \"$*\" = --version ]; then echo 2026.12.01; exit 0; fi\n"
                      "echo 'ERROR: [youtube] abc: Requested format is not available. Use "
                      "--list-formats for a list of available formats' >&2\nexit 1");
  const JsRuntime deno{.name = "deno", .version = "2.1.4", .path = "/nowhere/deno"};
  for (bool found : {false, true}) {
    ytdlp::RuntimeFinder finder = [&]() -> asio::awaitable<std::optional<JsRuntime>> {
      co_return found ? std::optional<JsRuntime>(deno) : std::nullopt;
    };
    auto probed = test::run_coroutine(ytdlp::probe_with(
        tool.program, "https://www.youtube.com/watch?v=abc", std::nullopt, std::nullopt, finder));
    ASSERT_FALSE(probed);
    if (found)
      EXPECT_EQ(probed.error(),
                "选择的格式不可用。尝试在首页切换到「最佳画质」或更换容器为 mkv 后重试。");
    else
      EXPECT_EQ(probed.error(),
                "YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno "
                "后重试。");
  }
}

}  // namespace
}  // namespace tessaro
