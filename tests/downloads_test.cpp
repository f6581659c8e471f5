#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dispatch.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
#include "test_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::wait_until;
using test::write_script;
using test::write_text;
using ::testing::ElementsAre;

using test::Harness;

std::vector<TaskStatus> statuses(const std::vector<ProgressUpdate>& events) {
  std::vector<TaskStatus> out;
  for (const auto& e : events) out.push_back(e.status);
  return out;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string p, name, state;
  return (stat >> p >> name >> state) && state != "Z";
}

TEST(Downloads, CompletedRunEmitsOneEventPerLineAndRecordsHistory) {
  Harness h;
  h.fake_ytdlp(R"(echo '[download] Destination: /tmp/a.f137.mp4'
echo '[download]  45.3% of ~ 120.50MiB at  2.30MiB/s ETA 00:47'
printf '\r\n'
echo '   '
echo 'ERROR-looking text on stderr is kept only for failures' >&2
echo '[Merger] Merging formats into "/tmp/a.mp4"'
echo '[download] 10.00MiB in 00:00:03'
)" + test::report_final_path((h.out_dir / "a.mp4").string()) +
               "exit 0");
  auto req = h.request();
  auto id = h.start(req);
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);

  // Start, four delivered lines (the bare line break is not one), then the end.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_THAT(statuses(events),
              ElementsAre(TaskStatus::running, TaskStatus::running, TaskStatus::running,
                          TaskStatus::running, TaskStatus::postprocessing,
                          TaskStatus::postprocessing, TaskStatus::completed));
  EXPECT_EQ(events[0].message, "开始下载");
  EXPECT_EQ(events[2].percent, 45.3);
  EXPECT_EQ(events[2].speed, "2.30MiB/s");
  EXPECT_EQ(events[3].message, "   ");
  EXPECT_EQ(events.back().percent, 100.0);
  EXPECT_EQ(events.back().message, std::nullopt);

  auto task = h.task(*id);
  EXPECT_EQ(task.status, TaskStatus::completed);
  // From the run's own channel, not from the destination or merge lines.
  EXPECT_EQ(task.output_path, (h.out_dir / "a.mp4").string());
  EXPECT_EQ(task.title, req.url);  // no title in the request
  EXPECT_EQ(task.size_downloaded, "10.00MiB");
  ASSERT_TRUE(task.finished_at);

  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].id, *id);
  EXPECT_EQ(history[0].status, TaskStatus::completed);
  EXPECT_EQ(history[0].mode, "视频 · 1080 · mp4");
  EXPECT_EQ(history[0].output_path, (h.out_dir / "a.mp4").string());
  // The file follows the last event rather than holding it up.
  EXPECT_TRUE(
      wait_until([&] { return read_text(h.state->history_path).find(*id) != std::string::npos; },
                 "the history file to hold the download"));
}

TEST(Downloads, FailuresGiveTheirMessages) {
  struct Case {
    const char* script;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2; "
            "exit 1",
            "视频不存在或已被删除（HTTP 404）。"},
           {"echo '[download]  10.0% of 1.00MiB' ; echo '   ' >&2; exit 2",
            "下载失败，请检查链接或网络"},
           {"kill -KILL $$", "下载失败，请检查链接或网络"},
       }) {
    Harness h;
    h.fake_ytdlp(c.script);
    auto id = h.start(h.request());
    ASSERT_TRUE(id);
    auto events = h.recorder.until_final(*id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, TaskStatus::failed) << c.script;
    EXPECT_EQ(events.back().message, c.error) << c.script;
    EXPECT_EQ(h.task(*id).error, c.error);
    auto history = h.state->history.copy();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, TaskStatus::failed);
  }
}

// The typed end the desktop notices are fed from: once per download, with the
// title it was asked for (its address when it had none), its outcome and,
// for a failure only, the message the page shows.
TEST(Downloads, EveryEndIsHeardOnceWithTitleOutcomeAndError) {
  struct Case {
    const char* name;
    std::string script;  // empty: a yt-dlp that cannot start
    std::optional<std::string> title;
    bool cancel = false;
    DownloadEnded expected;
  };
  const std::string started = "echo '[download]   1.0% of 10.00MiB at 1.00MiB/s ETA 00:09'; ";
  for (const auto& c : std::vector<Case>{
           {"completed", "exit 0", "片名", false, {"", "片名", TaskStatus::completed, ""}},
           {"failed, titled by its address",
            "echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2; "
            "exit 1",
            std::nullopt,
            false,
            {"", "https://example.com/v", TaskStatus::failed,
             "视频不存在或已被删除（HTTP 404）。"}},
           {"could not start",
            "",
            "片名",
            false,
            {"", "片名", TaskStatus::failed, "启动 yt-dlp 子进程失败"}},
           {"cancelled",
            started + "sleep 100",
            "片名",
            true,
            {"", "片名", TaskStatus::cancelled, ""}},
       }) {
    Harness h;
    if (c.script.empty())
      write_text(h.bin / "yt-dlp", "not a program");
    else
      h.fake_ytdlp(c.script);
    auto request = h.request();
    request.title = c.title;
    auto id = h.start(request);
    ASSERT_TRUE(id) << c.name;
    if (c.cancel) {
      ASSERT_TRUE(wait_until([&] { return h.recorder.of(*id).size() >= 2; }, "the progress line"));
      h.cancel(*id);
    }
    h.recorder.until_final(*id);
    ASSERT_TRUE(wait_until([&] { return !h.ended.of(*id).empty(); }, "the end of " + *id));
    // A second end would need a second final status, which the owner never gives.
    auto ends = h.ended.of(*id);
    ASSERT_EQ(ends.size(), 1u) << c.name;
    EXPECT_EQ(ends[0].task_id, *id) << c.name;
    EXPECT_EQ(ends[0].title, c.expected.title) << c.name;
    EXPECT_EQ(ends[0].outcome, c.expected.outcome) << c.name;
    EXPECT_EQ(ends[0].error, c.expected.error) << c.name;
  }
}

TEST(Downloads, ToolThatCannotStartFailsWithoutHistory) {
  Harness h;
  write_text(h.bin / "yt-dlp", "not a program");  // a regular file, not executable
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, TaskStatus::failed);
  EXPECT_EQ(events[0].message, "启动 yt-dlp 子进程失败");
  EXPECT_TRUE(h.state->history.copy().empty());
}

TEST(Downloads, BadFoldersAreRefusedAndCreateNoTask) {
  Harness h;
  auto req = h.request();
  req.output_dir = "/tmp/elsewhere";
  auto id = h.start(req);
  ASSERT_FALSE(id);
  EXPECT_THAT(id.error(), ::testing::HasSubstr("下载目录必须位于用户目录下"));
  EXPECT_TRUE(h.state->downloads.snapshot().tasks.empty());

  req.output_dir = (h.home.path / "new" / "folder").string();
  h.fake_ytdlp("exit 0");
  id = h.start(req);
  ASSERT_TRUE(id);
  EXPECT_TRUE(fs::is_directory(req.output_dir));
  h.recorder.until_final(*id);
}

TEST(Downloads, LimitKeepsTheThirdTaskPendingUntilOneEnds) {
  Harness h(2);
  fs::path gate = h.home.path / "gate";
  h.fake_ytdlp("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; exit 0");
  auto a = h.start(h.request()), b = h.start(h.request()), c = h.start(h.request());
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);  // the same address twice makes two tasks

  // Wait until both running tasks have announced themselves; then the third
  // has a moment in which it must not start.
  wait_until([&] { return !h.recorder.of(*a).empty() && !h.recorder.of(*b).empty(); },
             "both first tasks to run");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.task(*c).status, TaskStatus::pending);
  EXPECT_TRUE(h.recorder.of(*c).empty());

  write_text(gate, "");
  for (const auto& id : {*a, *b, *c})
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
}

TEST(Downloads, SettingsSavedDuringADownloadApplyToLaterTasksOnly) {
  Harness h(1);
  fs::path gate = h.home.path / "gate";
  h.fake_ytdlp("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; exit 0");
  auto first = h.start(h.request());
  ASSERT_TRUE(first);
  wait_until([&] { return !h.recorder.of(*first).empty(); }, "the first task to run");

  h.state->settings.with([](auto& s) { s.max_concurrent = 2; });
  ASSERT_TRUE(save_settings(*h.state));
  auto second = h.start(h.request());
  ASSERT_TRUE(second);
  // The new limiter has room, so the second runs beside the first.
  wait_until([&] { return !h.recorder.of(*second).empty(); }, "the second task to run");
  EXPECT_EQ(h.task(*second).status, TaskStatus::running);
  EXPECT_EQ(h.task(*first).status, TaskStatus::running);
  write_text(gate, "");
  h.recorder.until_final(*first);
  h.recorder.until_final(*second);
}

// Jobs keep the limiter they were handed: lowering the limit stops none of
// the running downloads, and later ones share only the new limiter's permit.
TEST(Downloads, SavingSettingsLeavesRunningDownloadsTheirPermits) {
  Harness h(2);
  fs::path gate = h.home.path / "gate";
  h.fake_ytdlp("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; exit 0");
  auto a = h.start(h.request()), b = h.start(h.request());
  ASSERT_TRUE(a && b);
  wait_until([&] { return !h.recorder.of(*a).empty() && !h.recorder.of(*b).empty(); },
             "both first tasks to run");

  h.state->settings.with([](auto& s) { s.max_concurrent = 1; });
  ASSERT_TRUE(save_settings(*h.state));
  EXPECT_EQ(h.state->downloads.snapshot().limit, 1u);
  auto c = h.start(h.request()), d = h.start(h.request());
  ASSERT_TRUE(c && d);
  wait_until([&] { return !h.recorder.of(*c).empty(); }, "the third task to run");
  // A moment for a fourth start that should not happen to show.
  std::this_thread::sleep_for(200ms);
  for (const auto& id : {*a, *b, *c}) EXPECT_EQ(h.task(id).status, TaskStatus::running);
  EXPECT_EQ(h.task(*d).status, TaskStatus::pending);

  write_text(gate, "");
  for (const auto& id : {*a, *b, *c, *d})
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
}

TEST(Downloads, CancelStopsTheChildAndWhatItStarted) {
  Harness h;
  fs::path pid_file = h.home.path / "grandchild";
  h.fake_ytdlp("sleep 100 & echo $! > '" + pid_file.string() +
               "'; echo '[download]   1.0% of 10.00MiB at 1.00MiB/s ETA 00:09'; wait");
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  // The progress line comes after the stand-in wrote the grandchild's id.
  ASSERT_TRUE(wait_until([&] { return h.recorder.of(*id).size() >= 2; }, "the progress line"));
  pid_t grandchild = std::stoi(read_text(pid_file));
  ASSERT_TRUE(alive(grandchild));

  h.cancel(*id);
  auto events = h.recorder.until_final(*id);
  EXPECT_EQ(events.back().status, TaskStatus::cancelled);
  EXPECT_EQ(events.back().message, std::nullopt);
  // SIGKILL is delivered, and the orphan reaped, on the kernel's own time.
  wait_until([&] { return !alive(grandchild); }, "the grandchild to end");
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, TaskStatus::cancelled);
}

// At quit the front end goes while children may still be printing, and
// their lines are read on threads that the runtime's stop does not reach.
// Once hush has returned no line becomes an event, while the job still ends
// its task as before.
TEST(Downloads, AfterHushNoOutputLineBecomesAnEvent) {
  Harness h;
  h.fake_ytdlp("while :; do echo '[download]  50.0% of 10.00MiB at 1.00MiB/s ETA 00:05'; done");
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_until([&] { return h.recorder.of(*id).size() >= 3; }, "progress lines"));
  h.state->downloads.hush();
  const std::size_t heard = h.recorder.of(*id).size();

  h.cancel(*id);
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.size(), heard + 1) << "only the task's end follows the hush";
  EXPECT_EQ(events.back().status, TaskStatus::cancelled);
}

TEST(Downloads, CancelledWhilePendingNeverStarts) {
  Harness h(1);
  fs::path gate = h.home.path / "gate";
  h.fake_ytdlp("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; exit 0");
  auto running = h.start(h.request());
  auto queued = h.start(h.request("https://example.com/queued"));
  ASSERT_TRUE(running && queued);
  wait_until([&] { return !h.recorder.of(*running).empty(); }, "the first task to run");

  h.cancel(*queued);
  // It leaves the queue at once, while the first still holds the only permit.
  auto events = h.recorder.until_final(*queued);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, TaskStatus::cancelled);
  EXPECT_EQ(h.task(*running).status, TaskStatus::running);
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].url, "https://example.com/queued");

  write_text(gate, "");
  h.recorder.until_final(*running);
  // Only the first task ever ran yt-dlp.
  int runs = 0;
  for (const auto& entry : fs::directory_iterator(h.bin))
    runs += entry.path().filename().string().starts_with("argv-");
  EXPECT_EQ(runs, 1);
}

// Cancels from several threads that land at every moment of a start: before
// the job has queued, while it waits for a permit, while yt-dlp is being
// started and once it runs. Each task still ends exactly once, as cancelled,
// with one history item; no child is left running and every permit comes back.
TEST(Downloads, CancelRacingStartEndsEachTaskOnceAndGivesBackItsPermit) {
  Harness h(2);
  fs::path pids = h.home.path / "pids";
  fs::create_directories(pids);
  h.fake_ytdlp("echo $$ > '" + pids.string() + "/'$$; exec sleep 30");
  std::vector<std::string> ids;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> batch;
    for (int i = 0; i < 3; ++i) {
      auto id = h.start(h.request());
      ASSERT_TRUE(id) << id.error();
      batch.push_back(*id);
    }
    // From no wait at all to well after the first child has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * round / 2));
    std::vector<std::jthread> cancels;
    for (const auto& id : batch) cancels.emplace_back([&h, id] { h.cancel(id); });
    ids.insert(ids.end(), batch.begin(), batch.end());
  }
  for (const auto& id : ids) h.recorder.until_final(id);

  // Both permits are back: two new downloads run to their end.
  h.fake_ytdlp("exit 0");
  auto after_a = h.start(h.request()), after_b = h.start(h.request());
  ASSERT_TRUE(after_a && after_b);
  EXPECT_EQ(h.recorder.until_final(*after_a).back().status, TaskStatus::completed);
  EXPECT_EQ(h.recorder.until_final(*after_b).back().status, TaskStatus::completed);

  auto history = h.state->history.copy();
  for (const auto& id : ids) {
    auto events = h.recorder.of(id);
    EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return is_final(e.status); }), 1)
        << id;
    EXPECT_EQ(events.back().status, TaskStatus::cancelled) << id;
    EXPECT_EQ(h.task(id).status, TaskStatus::cancelled) << id;
    EXPECT_EQ(std::ranges::count(history, id, &HistoryItem::id), 1) << id;
  }
  for (const auto& entry : fs::directory_iterator(pids)) {
    pid_t pid = std::stoi(entry.path().filename().string());
    EXPECT_FALSE(alive(pid)) << "yt-dlp " << pid << " outlived its cancelled task";
  }
}

// A final state is final: a finished download is never turned into a
// cancelled one, which the page would then show without its file.
TEST(Downloads, CancelOfAnEndedOrUnknownTaskChangesNothing) {
  Harness h;
  h.fake_ytdlp("exit 0");
  auto id = h.start(h.request());
  ASSERT_TRUE(id);
  h.recorder.until_final(*id);
  auto before = h.recorder.of(*id).size();
  DownloadTask ended = h.task(*id);
  h.cancel("no-such-task");
  h.cancel(*id);
  EXPECT_EQ(h.task(*id), ended);
  EXPECT_EQ(h.task(*id).status, TaskStatus::completed);
  EXPECT_EQ(h.recorder.of(*id).size(), before);  // no event
  EXPECT_EQ(h.state->history.copy()[0].status, TaskStatus::completed);
}

TEST(Downloads, ArgumentsEndWithTheFfmpegFolderThenTheAddressBehindTheEndOfOptions) {
  Harness h;
  write_text(h.bin / "ffmpeg", "");
  h.state->settings.with([&](auto& s) { s.ffmpeg_path = (h.bin / "ffmpeg").string(); });
  h.fake_ytdlp("exit 0");
  auto req = h.request("https://example.com/watch?v=1");
  auto id = h.start(req);
  ASSERT_TRUE(id);
  h.recorder.until_final(*id);
  std::string argv;
  for (const auto& entry : fs::directory_iterator(h.bin))
    if (entry.path().filename().string().starts_with("argv-")) argv = read_text(entry.path());
  EXPECT_TRUE(argv.ends_with("\n--ffmpeg-location\n" + h.bin.string() +
                             "\n--\nhttps://example.com/watch?v=1\n"))
      << argv;
  EXPECT_NE(argv.find("--newline\n"), std::string::npos);
}

TEST(Downloads, ANewYtDlpGetsTheRuntimeBeforeTheAddressAnOldOneNothing) {
  for (std::string version : {"2026.12.01", "2023.03.04"}) {
    Harness h;
    const fs::path deno = ytdlp::private_tool_path()->parent_path() / "deno";
    write_script(deno, "echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'");
    h.fake_ytdlp("exit 0", version);
    auto id = h.start(h.request("https://example.com/watch?v=2"));
    ASSERT_TRUE(id);
    h.recorder.until_final(*id);
    ASSERT_EQ(h.argv_files().size(), 1u);
    const std::string argv = read_text(h.argv_files()[0]);
    const std::string option = "\n--js-runtimes\ndeno:" + deno.string() + "\n";
    if (version == "2026.12.01")
      EXPECT_NE(argv.find(option), std::string::npos) << argv;
    else
      EXPECT_EQ(argv.find("--js-runtimes"), std::string::npos) << argv;
    EXPECT_TRUE(argv.ends_with("\n--\nhttps://example.com/watch?v=2\n")) << argv;
  }
}

// An address that is not an absolute http(s) one is refused before anything
// is made: no folder, no task, no child, whatever the extra arguments hold.
// A retry of a history row rebuilds its request from the row's address, which
// passes the same gate.
TEST(Downloads, AddressesThatAreNotHttpStartNothing) {
  Harness h;
  h.fake_ytdlp("exit 0");
  const fs::path marker = h.home.path / "pwned";
  for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
           {"--exec=touch " + marker.string(), "无效链接: relative URL without a base"},
           {"-o" + marker.string(), "无效链接: relative URL without a base"},
           {"", "无效链接: relative URL without a base"},
           {"file:///etc/passwd", "仅允许 http/https 链接（当前: file）"},
           {"ftp://127.0.0.1/x", "仅允许 http/https 链接（当前: ftp）"}}) {
    auto req = h.request(url);
    req.output_dir = (h.home.path / "never").string();
    req.extra_args = {"https://example.com/real"};
    auto id = h.start(req);
    ASSERT_FALSE(id) << url;
    EXPECT_EQ(id.error(), message);

    h.state->history.with([&](auto& list) {
      list.insert(list.begin(), HistoryItem{.id = "row",
                                            .url = url,
                                            .title = "t",
                                            .status = TaskStatus::failed,
                                            .mode = "视频 · 1080 · mp4",
                                            .created_at = 5,
                                            .finished_at = 6});
    });
    auto again = h.retry("row");
    ASSERT_FALSE(again) << url;
    EXPECT_EQ(again.error(), message);
    h.state->history.with([](auto& list) { list.clear(); });
  }
  EXPECT_TRUE(h.state->downloads.snapshot().tasks.empty());
  EXPECT_TRUE(h.argv_files().empty());
  EXPECT_FALSE(fs::exists(h.home.path / "never"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Downloads, ModeLabels) {
  EXPECT_EQ(mode_label(VideoMode{"best", "mkv"}), "视频 · best · mkv");
  EXPECT_EQ(mode_label(AudioMode{"mp3", "0"}), "音频 · mp3");
  EXPECT_EQ(mode_label(CustomMode{"bv+ba"}), "自定义 · bv+ba");
  auto id = new_task_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace tessaro
