// Where a download may write and what it may name afterwards: the finished
// file's path from the run's own channel (never from a line a web page can
// forge), the file-name template kept inside the folder, and a proxy's
// password kept off the child's command line.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.hpp"
#include "desktop.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
#include "helpers.hpp"
#include "media_fixture.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::read_text;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kDebianYtDlp = "/usr/bin/yt-dlp";

// A shell whose opener only records what it was asked to open.
struct RecordingShell {
  std::vector<std::string> opened;
  Shell shell;
  RecordingShell() {
    auto record = [this](const std::string& path) -> std::expected<void, std::string> {
      opened.push_back(path);
      return {};
    };
    shell.open_path = record;
    shell.reveal = record;
  }
};

TEST(FinalPath, ForgedLinesAndReportsOutsideTheFolderNameNothing) {
  Harness h;
  const std::string forged = "[download] Destination: " + (h.out_dir / "forged.mp4").string();
  h.fake_ytdlp(
      "echo '" + forged + "'\n" + "echo '[Merger] Merging formats into \"" +
      (h.out_dir / "merged.mp4").string() + "\"'\n" + test::report_final_path("/etc/hostname") +
      test::report_final_path((h.out_dir / "a.mp4").string(), "0123456789abcdef0123456789abcdef") +
      "exit 0");
  auto id = h.start(h.request());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(h.recorder.until_final(*id).back().status, TaskStatus::completed);
  EXPECT_EQ(h.task(*id).output_path, std::nullopt);
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].output_path, std::nullopt);
  // The private folder of the run is gone with it.
  std::vector<std::string> argv;
  std::istringstream lines(read_text(h.argv_files().at(0)));
  for (std::string line; std::getline(lines, line);) argv.push_back(line);
  auto option = std::ranges::find(argv, "--print-to-file");
  ASSERT_GT(argv.end() - option, 2) << read_text(h.argv_files().at(0));
  const fs::path report = *(option + 2);
  EXPECT_TRUE(report.is_absolute()) << report;
  EXPECT_FALSE(fs::exists(report.parent_path())) << report;
}

// Debian's yt-dlp downloads a loopback page whose title forges a destination
// line; the task and the history name the real file in the folder, and only
// that file can then be opened.
TEST(FinalPath, ForgedDestinationPageThroughTheRealYtDlp) {
  if (!fs::exists(kDebianYtDlp)) GTEST_SKIP() << "yt-dlp is not installed";
  Harness h;
  test::MediaServer server;
  h.state->settings.with([&](auto& s) { s.ytdlp_path = kDebianYtDlp.string(); });
  auto request = h.request(server.url("forged.html"));
  request.mode = VideoMode{"best", "mp4"};
  auto id = h.start(request);
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
  // The forged line did reach the live display.
  EXPECT_TRUE(std::ranges::any_of(events, [](const ProgressUpdate& e) {
    return e.message && e.message->find("Destination: /etc/hostname") != std::string::npos;
  }));

  auto task = h.task(*id);
  ASSERT_TRUE(task.output_path);
  const fs::path file = *task.output_path;
  EXPECT_TRUE(path_below(file, h.out_dir)) << file;
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_EQ(file.extension(), ".mp4");
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].output_path, task.output_path);

  // With the history cleared, the task alone vouches for its file.
  h.state->history.with([](auto& items) { items.clear(); });
  RecordingShell desktop;
  EXPECT_TRUE(open_file(desktop.shell, *h.state, file.string()));
  EXPECT_TRUE(reveal_in_finder(desktop.shell, *h.state, file.string()));
  EXPECT_FALSE(open_file(desktop.shell, *h.state, "/etc/hostname"));
  EXPECT_FALSE(reveal_in_finder(desktop.shell, *h.state, "/etc/hostname"));
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{file.string(), h.out_dir.string()}));
}

TEST(NameTemplate, TemplatesThatLeaveTheFolderAreRefusedAndStartNothing) {
  Harness h;
  h.fake_ytdlp("exit 0");
  const fs::path fresh = h.home.path / "Fresh";
  const std::string climbs = "文件名模板不能包含 ..";
  struct Case {
    std::optional<std::string> own;  // the request's template
    std::string saved;               // the settings' template
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"../../../x/%(id)s.%(ext)s", "%(title)s.%(ext)s", climbs},
           {"%(title)s/../../%(id)s.%(ext)s", "%(title)s.%(ext)s", climbs},
           // yt-dlp puts the text after "|" in place of a missing field.
           {"%(none|..)s/%(none|..)s/x.%(ext)s", "%(title)s.%(ext)s", climbs},
           {"/etc/cron.d/%(id)s", "%(title)s.%(ext)s", "文件名模板不能是绝对路径"},
           // No template of its own: the settings' one (a file edited by hand).
           {std::nullopt, "../%(id)s.%(ext)s", climbs},
       }) {
    // Written behind save_settings' back, as an old or edited file would be.
    h.state->settings.with([&](auto& s) { s.filename_template = c.saved; });
    auto request = h.request();
    request.output_dir = fresh.string();
    request.filename_template = c.own;
    auto id = h.start(request);
    ASSERT_FALSE(id) << c.own.value_or(c.saved);
    EXPECT_EQ(id.error(), c.error) << c.own.value_or(c.saved);
  }
  EXPECT_TRUE(h.state->downloads.snapshot().tasks.empty());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(h.argv_files().empty());

  // A history row is retried with today's settings, and their template too.
  h.state->history.with([](auto& items) {
    items.push_back({.id = "old",
                     .url = "https://example.com/v",
                     .title = "t",
                     .status = TaskStatus::completed,
                     .mode = "视频 · 1080 · mp4",
                     .created_at = 1});
  });
  auto retried = h.retry("old");
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), climbs);

  // Names with dots that stay inside are still fine.
  h.state->settings.with([&](auto& s) { s.filename_template = "%(title)s.%(ext)s"; });
  auto request = h.request();
  request.filename_template = "%(uploader)s/.hidden %(title)s.%(id)s.%(ext)s";
  auto id = h.start(request);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(h.recorder.until_final(*id).back().status, TaskStatus::completed);
}

TEST(NameTemplate, QueueEntryWithATemplateThatLeavesComesBackFailed) {
  Harness h;
  h.fake_ytdlp("exit 0");
  auto request = h.request();
  request.filename_template = "../%(id)s.%(ext)s";
  const std::vector<QueuedTask> entries = {
      {.id = "climbs", .title = "标题", .created_at = 100, .request = request}};
  test::write_text(h.state->queue_path, dump_indented(encode(entries)));
  h.restart();
  auto task = h.task("climbs");
  EXPECT_EQ(task.status, TaskStatus::failed);
  EXPECT_EQ(task.error, "文件名模板不能包含 ..");
  EXPECT_TRUE(h.argv_files().empty());
}

// The proxy variables as a test sets them for its whole life, put back
// after. Declared before the harness, so no thread of it sees them change.
struct ProxyVariables {
  std::deque<test::ScopedEnv> saved;
  explicit ProxyVariables(std::map<std::string, std::optional<std::string>> values) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
      auto it = values.find(name);
      saved.emplace_back(name, it == values.end() ? std::nullopt : it->second);
    }
  }
};

// What one stand-in run saw of itself: its command line as every local user
// can read it in /proc, and its environment.
struct Seen {
  std::string cmdline;
  std::string environ;
};

Seen seen_by_child(Harness& h, const DownloadRequest& request) {
  const fs::path cmdline = h.home.path / "cmdline";
  const fs::path environ = h.home.path / "environ";
  h.fake_ytdlp("tr '\\0' '\\n' < /proc/$$/cmdline > '" + cmdline.string() + "'\n" +
               "tr '\\0' '\\n' < /proc/$$/environ > '" + environ.string() + "'\nexit 0");
  auto id = h.start(request);
  EXPECT_TRUE(id) << id.error();
  if (!id) return {};
  h.recorder.until_final(*id);
  return {read_text(cmdline), read_text(environ)};
}

TEST(Proxy, CredentialsReachTheChildThroughItsEnvironmentOnly) {
  ProxyVariables variables({{"no_proxy", "127.0.0.1"}, {"all_proxy", "socks5://127.0.0.1:9"}});
  Harness h;
  const std::string secret = "http://alice:s3cr%40t@127.0.0.1:3128";
  struct Case {
    std::optional<std::string> own, saved;
    bool in_environment;  // otherwise "--proxy" on the command line
  };
  for (const auto& c : std::vector<Case>{
           {secret, std::nullopt, true},
           {std::nullopt, secret, true},
           {"socks5://bob:pw@127.0.0.1:1080", std::nullopt, true},
           {"http://127.0.0.1:3128", secret, false},
       }) {
    h.state->settings.with([&](auto& s) { s.proxy = c.saved; });
    auto request = h.request();
    request.proxy = c.own;
    const std::string chosen = c.own ? *c.own : *c.saved;
    Seen seen = seen_by_child(h, request);
    ASSERT_FALSE(seen.cmdline.empty()) << chosen;
    if (c.in_environment) {
      EXPECT_THAT(seen.cmdline, Not(HasSubstr("--proxy"))) << chosen;
      EXPECT_THAT(seen.cmdline, Not(HasSubstr("@127.0.0.1"))) << chosen;
      for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        EXPECT_THAT(seen.environ, HasSubstr(std::string(name) + "=" + chosen + "\n")) << name;
      // Nothing lets a host bypass the chosen proxy, or picks another one.
      EXPECT_THAT(seen.environ, Not(HasSubstr("no_proxy="))) << chosen;
      EXPECT_THAT(seen.environ, Not(HasSubstr("all_proxy="))) << chosen;
    } else {
      EXPECT_THAT(seen.cmdline, HasSubstr("--proxy\n" + chosen + "\n"));
      EXPECT_THAT(seen.cmdline, Not(HasSubstr("s3cr")));
      EXPECT_THAT(seen.environ, Not(HasSubstr("s3cr")));
      EXPECT_THAT(seen.environ, HasSubstr("no_proxy=127.0.0.1\n"));
    }
  }
}

// Debian's yt-dlp through a loopback proxy that asks for a password: the
// download goes through it with the right one and fails without it.
TEST(Proxy, DownloadGoesThroughAProxyThatAsksForAPassword) {
  if (!fs::exists(kDebianYtDlp)) GTEST_SKIP() << "yt-dlp is not installed";
  // The usual setting that keeps loopback off proxies must not apply.
  ProxyVariables variables(
      std::map<std::string, std::optional<std::string>>{{"no_proxy", "127.0.0.1,localhost"}});
  Harness h;
  test::MediaServer server;
  test::AuthProxy proxy("alice", "s3cr:t@pw", h.home.path / "proxied.log");
  h.state->settings.with([&](auto& s) { s.ytdlp_path = kDebianYtDlp.string(); });

  auto request = h.request(server.url("clip.mp4"));
  request.mode = VideoMode{"best", "mp4"};
  request.proxy = proxy.url("alice", "s3cr%3At%40pw");
  auto id = h.start(request);
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
  EXPECT_THAT(proxy.passed_on(), HasSubstr(server.url("clip.mp4") + "\n"));
  ASSERT_TRUE(h.task(*id).output_path);
  EXPECT_TRUE(fs::is_regular_file(*h.task(*id).output_path));

  request.proxy = proxy.url("alice", "wrong");
  request.output_dir = (h.home.path / "Second").string();
  id = h.start(request);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(h.recorder.until_final(*id).back().status, TaskStatus::failed);
}

}  // namespace
}  // namespace tessaro
