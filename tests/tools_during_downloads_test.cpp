// The automatic update of the private yt-dlp beside real downloads through a
// stand-in tool, and the explanation of a download that failed for want of a
// JavaScript runtime. The release service and the installer are fakes.
#include <atomic>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.hpp"
#include "downloads_support.hpp"
#include "tools.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::read_text;
using test::wait_until;
using test::write_script;

// 2025-01-15T12:00:00Z.
constexpr std::int64_t kNow = 1736942400;
constexpr std::string_view kRuntimeMissing =
    "YouTube 需要 JavaScript 运行时才能解析视频，当前未找到或版本过旧。请安装 deno 后重试。";

// A harness whose yt-dlp is the private copy, version 2024.12.20, while the
// newest release is 2025.01.10. The fake installer writes the new version in
// its place and notes whether anything was still using the tool.
struct UpdateHarness : Harness {
  fs::path own = *ytdlp::private_tool_path();
  std::atomic<int> installs = 0;
  std::atomic<bool> busy_at_install = false;
  bool install_fails = false;

  UpdateHarness() {
    state->settings.with([](AppSettings& s) { s.ytdlp_path = std::nullopt; });
    state->tools.now = [] { return kNow; };
    state->tools.find_runtime = []() -> asio::awaitable<std::optional<JsRuntime>> {
      co_return std::nullopt;
    };
    state->tools.latest_version =
        [](std::optional<std::string>) -> asio::awaitable<std::optional<std::string>> {
      co_return "2025.01.10";
    };
    state->tools.install = [this](ytdlp::InstallProgress, std::optional<std::string>)
        -> asio::awaitable<std::expected<std::string, std::string>> {
      ++installs;
      if (state->downloads.any_unfinished()) busy_at_install = true;
      {
        std::lock_guard lock(state->activity.mutex);
        if (state->activity.in_flight > 0) busy_at_install = true;
      }
      if (install_fails) co_return std::unexpected(std::string("下载 yt-dlp 失败"));
      write_script(own, "echo 2025.01.10");
      co_return own.string();
    };
    // A download holds on until the test lets it end.
    write_script(own,
                 "if [ \"$*\" = --version ]; then echo 2024.12.20; exit 0; fi\n"
                 "touch '" +
                     (bin / "started").string() +
                     "'\n"
                     "while [ ! -e '" +
                     (bin / "go").string() + "' ]; do sleep 0.05; done\n");
  }

  YtDlpStatus check_updates() {
    return boost::asio::co_spawn(runtime.io, tessaro::check_updates(state), boost::asio::use_future)
        .get();
  }
  void auto_update() {
    boost::asio::co_spawn(runtime.io, tessaro::auto_update(state), boost::asio::use_future).get();
  }
  bool waiting_for_quiet() {
    std::lock_guard lock(state->activity.mutex);
    return state->activity.gate != nullptr;
  }
};

TEST(AutoUpdate, WaitsForARunningDownloadToEndThenRunsOnce) {
  UpdateHarness h;
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_until([&] { return fs::exists(h.bin / "started"); }, "the download's child"));

  YtDlpStatus status = h.check_updates();
  EXPECT_EQ(status.version, "2024.12.20");
  EXPECT_EQ(status.latest_version, "2025.01.10");
  EXPECT_EQ(status.outdated, true);
  EXPECT_EQ(status.managed, true);
  ASSERT_TRUE(wait_until([&] { return h.waiting_for_quiet(); }, "the update to wait"));
  EXPECT_EQ(h.installs, 0);

  test::write_text(h.bin / "go", "");
  h.recorder.until_final(*id);
  ASSERT_TRUE(h.others.wait_for("tools://updated"));
  EXPECT_EQ(h.installs, 1);
  EXPECT_FALSE(h.busy_at_install);
  EXPECT_EQ(h.others.named("tools://updated"),
            (std::vector<Json>{{{"tool", "yt-dlp"}, {"version", "2025.01.10"}}}));
  EXPECT_EQ(h.task(*id).status, TaskStatus::completed);

  // Now current: a further check and update leave it alone.
  status = h.check_updates();
  EXPECT_EQ(status.version, "2025.01.10");
  EXPECT_EQ(status.outdated, false);
  h.auto_update();
  EXPECT_EQ(h.installs, 1);
}

TEST(AutoUpdate, WaitsForARunningProbeToEnd) {
  UpdateHarness h;
  auto probe = boost::asio::co_spawn(h.runtime.io, probe_url(*h.state, "https://example.com/v"),
                                     boost::asio::use_future);
  ASSERT_TRUE(wait_until([&] { return fs::exists(h.bin / "started"); }, "the probe's child"));
  test::run_coroutine(check_latest(h.state));
  auto update = boost::asio::co_spawn(h.runtime.io, auto_update(h.state), boost::asio::use_future);
  ASSERT_TRUE(wait_until([&] { return h.waiting_for_quiet(); }, "the update to wait"));
  EXPECT_EQ(h.installs, 0);

  test::write_text(h.bin / "go", "");
  EXPECT_FALSE(probe.get());  // the stand-in prints no document
  update.get();
  EXPECT_EQ(h.installs, 1);
  EXPECT_FALSE(h.busy_at_install);
}

TEST(AutoUpdate, LeavesAConfiguredToolAndASwitchedOffOneAlone) {
  struct Case {
    std::string label;
    bool configured;
    std::optional<bool> switch_on;
    int installs;
  };
  for (const auto& c : std::vector<Case>{{"configured", true, std::nullopt, 0},
                                         {"switched off", false, false, 0},
                                         {"switched on", false, true, 1},
                                         {"never chosen", false, std::nullopt, 1}}) {
    UpdateHarness h;
    // The configured file is as old as the private copy.
    write_script(h.bin / "yt-dlp", "echo 2024.12.20");
    h.state->settings.with([&](AppSettings& s) {
      if (c.configured) s.ytdlp_path = (h.bin / "yt-dlp").string();
      s.auto_update_tools = c.switch_on;
    });
    test::run_coroutine(check_latest(h.state));
    h.auto_update();
    EXPECT_EQ(h.installs, c.installs) << c.label;
    EXPECT_EQ(h.others.named("tools://updated").size(), static_cast<std::size_t>(c.installs))
        << c.label;
    if (c.configured) {
      EXPECT_EQ(read_text(h.bin / "yt-dlp"), "#!/bin/sh\necho 2024.12.20\n");
    }
  }
}

// A private copy outdated by its age alone, with no release known to be
// newer: the update would only fetch whatever the release folder serves,
// again at every start, so it waits for a check that names a newer one.
TEST(AutoUpdate, WaitsForAKnownNewerRelease) {
  UpdateHarness h;
  write_script(h.own, "echo 2024.01.02");
  h.state->tools.latest_version =
      [](std::optional<std::string>) -> asio::awaitable<std::optional<std::string>> {
    co_return std::nullopt;
  };
  test::run_coroutine(check_latest(h.state));
  YtDlpStatus status = h.check_updates();
  EXPECT_EQ(status.outdated, true);
  EXPECT_FALSE(status.latest_version);
  h.auto_update();
  EXPECT_EQ(h.installs, 0);
  EXPECT_TRUE(h.others.named("tools://updated").empty());
}

TEST(AutoUpdate, AFailedUpdateChangesNothing) {
  UpdateHarness h;
  h.install_fails = true;
  const std::string before = read_text(h.own);
  test::run_coroutine(check_latest(h.state));
  h.auto_update();
  EXPECT_EQ(h.installs, 1);
  EXPECT_EQ(read_text(h.own), before);
  EXPECT_TRUE(h.others.named("tools://updated").empty());
  YtDlpStatus status = test::run_coroutine(check_ytdlp(*h.state));
  EXPECT_EQ(status.version, "2024.12.20");
  EXPECT_EQ(status.outdated, true);
  // Not stuck: the next chance tries again.
  h.auto_update();
  EXPECT_EQ(h.installs, 2);
}

TEST(AutoUpdate, QuittingEndsTheWait) {
  UpdateHarness h;
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_until([&] { return fs::exists(h.bin / "started"); }, "the download's child"));
  test::run_coroutine(check_latest(h.state));
  auto update = boost::asio::co_spawn(h.runtime.io, auto_update(h.state), boost::asio::use_future);
  ASSERT_TRUE(wait_until([&] { return h.waiting_for_quiet(); }, "the update to wait"));
  stop_children(*h.state);
  update.get();
  EXPECT_EQ(h.installs, 0);
}

// Downloads run with --no-warnings, so only the job knows that no runtime
// was found: a YouTube download that finds no format then names the runtime.
TEST(RuntimeExplanation, AFailedYouTubeDownloadWithoutARuntimeNamesIt) {
  for (bool found : {false, true}) {
    Harness h;
    h.state->tools.find_runtime = [found]() -> asio::awaitable<std::optional<JsRuntime>> {
      if (!found) co_return std::nullopt;
      co_return JsRuntime{.name = "deno", .version = "2.1.4", .path = "/nowhere/deno"};
    };
    h.fake_ytdlp(
        "echo 'ERROR: [youtube] abc: Requested format is not available. Use --list-formats "
        "for a list of available formats' >&2\nexit 1",
        "2026.12.01");
    auto id = h.start(h.request("https://www.youtube.com/watch?v=abc"));
    ASSERT_TRUE(id);
    auto events = h.recorder.until_final(*id);
    const std::string expected =
        found ? "选择的格式不可用。尝试在首页切换到「最佳画质」或更换容器为 mkv 后重试。"
              : std::string(kRuntimeMissing);
    EXPECT_EQ(h.task(*id).status, TaskStatus::failed);
    EXPECT_EQ(h.task(*id).error, expected) << found;
    EXPECT_EQ(events.back().message, expected) << found;
    // A site other than YouTube keeps the format advice either way.
    auto other = h.start(h.request("https://example.com/v"));
    ASSERT_TRUE(other);
    h.recorder.until_final(*other);
    EXPECT_EQ(h.task(*other).error,
              "选择的格式不可用。尝试在首页切换到「最佳画质」或更换容器为 mkv 后重试。");
  }
}

}  // namespace
}  // namespace tessaro
