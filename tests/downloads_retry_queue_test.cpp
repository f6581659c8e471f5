// Retrying a download, and the queue of unfinished downloads that outlives
// the application: written when a task is added or ends and at quit, read
// back at the next start.
#include <csignal>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.hpp"
#include "dispatch.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Harness;
using test::read_text;
using test::wait_until;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::gated_script;

std::vector<QueuedTask> queue_file(const Harness& h) {
  auto text = read_text(h.state->queue_path);
  auto entries = read_as<std::vector<QueuedTask>>(Json::parse(text));
  EXPECT_TRUE(entries) << text;
  return entries ? *entries : std::vector<QueuedTask>{};
}

std::vector<std::string> ids(const std::vector<QueuedTask>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The stand-in's first child has written its arguments and then its address
// to "started": a task turns running as its child is started, before the
// child has done anything, so what the child writes is waited for.
void wait_for_started(const Harness& h, const std::string& lines) {
  wait_until([&] { return read_text(h.home.path / "started") == lines; },
             "the stand-in to write " + lines);
}

// A request in which every field differs from what the settings or a rebuild
// would give, so that any field not taken from the kept request shows.
DownloadRequest unusual_request(const Harness& h) {
  return DownloadRequest{.url = "https://example.com/watch?v=kept",
                         .title = "原来的标题",
                         .thumbnail = "https://example.com/kept.jpg",
                         .mode = CustomMode{"bv*[height<=360]+ba/b"},
                         .output_dir = (h.home.path / "Videos" / "kept").string(),
                         .filename_template = "%(id)s-%(title)s.%(ext)s",
                         .subtitles = {.enabled = true,
                                       .auto_generated = true,
                                       .embed = false,
                                       .languages = {"ja", "ko"}},
                         .embed_metadata = false,
                         .embed_thumbnail = true,
                         .write_thumbnail = true,
                         .speed_limit = "300K",
                         .proxy = "http://127.0.0.1:9",
                         .cookies_from_browser = "firefox",
                         .playlist_items = "1-3,7",
                         .extra_args = {"--no-mtime", "--retries", "2"}};
}

TEST(Retry, StartsANewTaskFromTheKeptRequestByteForByte) {
  Harness h;
  h.fake_ytdlp("echo 'ERROR: HTTP Error 500' >&2; exit 1");
  const DownloadRequest original = unusual_request(h);
  auto first = h.start(original);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(h.recorder.until_final(*first).back().status, TaskStatus::failed);

  // Today's settings differ everywhere a rebuilt request would look.
  h.state->settings.with([&](AppSettings& s) {
    s.default_quality = "480";
    s.default_container = "webm";
    s.speed_limit = "9M";
    s.proxy = "socks5://127.0.0.1:1";
    s.output_dir = (h.home.path / "Elsewhere").string();
  });
  ASSERT_TRUE(save_settings(*h.state));
  const auto before = h.argv_files();
  ASSERT_EQ(before.size(), 1u);

  auto second = h.retry(*first);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  h.recorder.until_final(*second);

  auto after = h.argv_files();
  ASSERT_EQ(after.size(), 2u);
  const std::string retried = after[0] == before[0] ? after[1] : after[0];
  EXPECT_EQ(test::without_run_channel(read_text(retried)),
            test::without_run_channel(read_text(before[0])));
  auto kept = h.state->downloads.origin(*second);
  ASSERT_TRUE(kept);
  EXPECT_EQ(dump_compact(encode(kept->request)), dump_compact(encode(original)));
  EXPECT_EQ(h.task(*second).title, "原来的标题");
  // The row that was retried stays as it was.
  EXPECT_EQ(h.task(*first).status, TaskStatus::failed);
  EXPECT_EQ(h.state->history.copy().size(), 2u);
}

TEST(Retry, RefusesUnknownAndUnfinishedTasksAndStartsNothing) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  auto running = h.start(h.request("https://example.com/running"));
  auto pending = h.start(h.request("https://example.com/pending"));
  ASSERT_TRUE(running && pending);
  wait_until([&] { return h.task(*running).status == TaskStatus::running; }, "the first to run");
  wait_for_started(h, "https://example.com/running\n");
  h.state->history.with([](auto& list) {
    list.push_back({.id = "old", .url = "https://example.com/old", .title = "t", .mode = "m"});
  });

  struct Case {
    std::string id;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"no-such-task", "任务不存在"},
                                         {"", "任务不存在"},
                                         {*running, "任务仍在进行中"},
                                         {*pending, "任务仍在进行中"}}) {
    auto outcome = h.retry(c.id);
    ASSERT_FALSE(outcome) << c.id;
    EXPECT_EQ(outcome.error(), c.error) << c.id;
  }
  EXPECT_EQ(h.state->downloads.snapshot().tasks.size(), 2u);
  EXPECT_EQ(h.argv_files().size(), 1u);

  write_text(h.home.path / "gate", "");
  h.recorder.until_final(*running);
  h.recorder.until_final(*pending);
  EXPECT_EQ(h.argv_files().size(), 2u);
}

TEST(Retry, HistoryRowOfAnEarlierRunIsRebuiltWithTodaysSettings) {
  Harness h;
  h.fake_ytdlp("exit 0");
  const std::string today = (h.home.path / "Videos" / "today").string();
  h.state->settings.with([&](AppSettings& s) {
    s.output_dir = today;
    s.filename_template = "%(uploader)s - %(title)s.%(ext)s";
    s.default_quality = "720";
    s.default_container = "mkv";
    s.speed_limit = "2M";
    s.proxy = "socks5://127.0.0.1:7890";
    s.cookies_from_browser = "chrome";
    s.embed_metadata = false;
    s.embed_thumbnail = true;
    s.write_thumbnail = true;
  });
  ASSERT_TRUE(save_settings(*h.state));

  struct Case {
    std::string label;
    DownloadMode mode;
  };
  // The label says what was downloaded; one this program never writes falls
  // back to the settings' defaults, as the start button does.
  const std::vector<Case> cases = {
      {"视频 · 1080 · webm", VideoMode{"1080", "webm"}},
      {"音频 · opus", AudioMode{"opus", "0"}},
      {"自定义 · bv* · ba", CustomMode{"bv* · ba"}},
      {"视频 1080p", VideoMode{"720", "mkv"}},
      {"", VideoMode{"720", "mkv"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    HistoryItem item{.id = "earlier-" + std::to_string(i),
                     .url = "https://example.com/v/" + std::to_string(i),
                     .title = "以前的 " + std::to_string(i),
                     .thumbnail = "https://example.com/t.jpg",
                     .output_path = "/somewhere/else.mp4",
                     .status = TaskStatus::failed,
                     .mode = cases[i].label,
                     .created_at = 5,
                     .finished_at = 6};
    h.state->history.with([&](auto& list) { list.insert(list.begin(), item); });
    auto id = h.retry(item.id);
    ASSERT_TRUE(id) << cases[i].label << ": " << id.error();
    auto origin = h.state->downloads.origin(*id);
    ASSERT_TRUE(origin);
    const DownloadRequest expected{.url = item.url,
                                   .title = item.title,
                                   .thumbnail = "https://example.com/t.jpg",
                                   .mode = cases[i].mode,
                                   .output_dir = today,
                                   .filename_template = "%(uploader)s - %(title)s.%(ext)s",
                                   .subtitles = default_subtitles(),
                                   .embed_metadata = false,
                                   .embed_thumbnail = true,
                                   .write_thumbnail = true,
                                   .speed_limit = "2M",
                                   .proxy = "socks5://127.0.0.1:7890",
                                   .cookies_from_browser = "chrome",
                                   .playlist_items = std::nullopt,
                                   .extra_args = {}};
    EXPECT_EQ(dump_compact(encode(origin->request)), dump_compact(encode(expected)))
        << cases[i].label;
    EXPECT_EQ(h.recorder.until_final(*id).back().status, TaskStatus::completed);
    EXPECT_EQ(h.task(*id).title, item.title);
  }
  // The folder of today's settings was made as for any new download.
  EXPECT_TRUE(fs::is_directory(today));
}

// The row of one entry of a list, whose format was chosen by hand: the retry
// fetches that entry alone, in that format, with the subtitles the settings
// ask for today.
TEST(Retry, HistoryRowOfAListEntryRetriesThatEntryInItsFormat) {
  Harness h;
  h.fake_ytdlp("exit 0");
  const SubtitlesOption chosen = {
      .enabled = true, .auto_generated = true, .embed = false, .languages = {"ja", "en"}};
  h.state->settings.with([&](AppSettings& s) {
    s.output_dir = h.out_dir.string();
    s.subtitles = chosen;
  });
  const std::string entry = "http://127.0.0.1:9/list/clip.mp4?b";
  const DownloadMode custom = CustomMode{"137+140"};
  HistoryItem item{.id = "entry-2",
                   .url = entry,
                   .title = "三个视频 (2)",
                   .status = TaskStatus::failed,
                   .mode = mode_label(custom),
                   .created_at = 5};
  ASSERT_EQ(item.mode, "自定义 · 137+140");
  h.state->history.with([&](auto& list) { list.insert(list.begin(), item); });
  auto id = h.retry(item.id);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(h.recorder.until_final(*id).back().status, TaskStatus::completed);
  auto origin = h.state->downloads.origin(*id);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->request.url, entry);
  EXPECT_EQ(origin->request.mode, custom);
  EXPECT_EQ(origin->request.subtitles, chosen);
  EXPECT_EQ(origin->request.playlist_items, std::nullopt);
  ASSERT_EQ(h.argv_files().size(), 1u);
  const std::string argv = test::without_run_channel(read_text(h.argv_files()[0]));
  for (const std::string& part :
       {std::string("\n-f\n137+140\n"), std::string("\n--sub-langs\nja,en\n"),
        std::string("\n--no-playlist\n"), "\n--\n" + entry + "\n"})
    EXPECT_THAT(argv, ::testing::HasSubstr(part));
  EXPECT_THAT(argv, ::testing::Not(::testing::HasSubstr("--playlist-items")));
}

TEST(Retry, IsCalledWithTaskIdThroughTheDispatcher) {
  Harness h;
  auto table = command_table();
  auto command = std::ranges::find(table, "retry_download", &Command::name);
  ASSERT_NE(command, table.end());
  EXPECT_EQ(command->mode, Mode::async);
  EXPECT_TRUE(command->bind(Json{{"taskId", "x"}}));
  EXPECT_FALSE(command->bind(Json{{"task_id", "x"}}));
}

TEST(Queue, FileFollowsEveryAddAndEnd) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  auto first_request = h.request("https://example.com/1");
  first_request.title = "第一";
  auto a = h.start(first_request);
  ASSERT_TRUE(a);
  // Written before the start was answered: a crash from here on keeps it.
  auto entries = queue_file(h);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, *a);
  EXPECT_EQ(entries[0].title, "第一");
  EXPECT_EQ(entries[0].created_at, h.task(*a).created_at);
  EXPECT_EQ(entries[0].request, first_request);

  auto b = h.start(h.request("https://example.com/2"));
  auto c = h.start(h.request("https://example.com/3"));
  ASSERT_TRUE(b && c);
  EXPECT_THAT(ids(queue_file(h)), ElementsAre(*a, *b, *c));
  EXPECT_EQ(queue_file(h)[1].title, "https://example.com/2");  // no title: the address

  h.cancel(*b);
  EXPECT_THAT(ids(queue_file(h)), ElementsAre(*a, *c));

  write_text(h.home.path / "gate", "");
  h.recorder.until_final(*a);
  h.recorder.until_final(*c);
  wait_until([&] { return queue_file(h).empty(); }, "an empty queue");
  EXPECT_EQ(read_text(h.state->queue_path), "[]");
}

// A download's end never waits for the drive: with the history file's write
// stalled, the last event arrives, the history already lists the item for the
// page's reload, and the next queued download starts. The task stays in the
// queue (in memory, so any queue write meanwhile keeps it) until its history
// item is on the drive, so a crash in between brings it back, never loses it.
TEST(Queue, EndDoesNotWaitForTheDriveAndTheTaskStaysQueuedUntilItsItemIsWritten) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  auto a = h.start(h.request("https://example.com/1"));
  auto b = h.start(h.request("https://example.com/2"));
  ASSERT_TRUE(a && b);
  test::StalledDrive drive("history.json");
  write_text(h.home.path / "gate", "");
  EXPECT_EQ(h.recorder.until_final(*a).back().status, TaskStatus::completed);
  drive.wait_until_held();
  auto history = h.state->history.copy();
  EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& item) { return item.id == *a; }));
  EXPECT_THAT(ids(h.state->downloads.unfinished()), ElementsAre(*a, *b));
  // The only permit came free without the drive: b runs and ends too.
  EXPECT_EQ(h.recorder.until_final(*b).back().status, TaskStatus::completed);
  EXPECT_THAT(ids(queue_file(h)), ElementsAre(*a, *b));

  drive.release();
  wait_until([&] { return queue_file(h).empty(); }, "an empty queue");
  auto on_disk = read_as<std::vector<HistoryItem>>(Json::parse(read_text(h.state->history_path)));
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->size(), 2u);
  EXPECT_EQ((*on_disk)[0].id, *b);
  EXPECT_EQ((*on_disk)[1].id, *a);
}

// The quit of either shell: the children are killed, yet the tasks they ran
// neither fail nor leave the queue; the next start runs them in their order
// under their own ids.
TEST(Queue, QuitKeepsUnfinishedTasksAndTheNextStartRunsThemInOrder) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  std::vector<std::string> started;
  std::map<std::string, DownloadTask> before;
  for (std::string name : {"a", "b", "c", "d"}) {
    auto request = h.request("https://example.com/" + name);
    request.title = "标题 " + name;
    auto id = h.start(request);
    ASSERT_TRUE(id);
    started.push_back(*id);
  }
  const auto& a = started[0];
  const auto& b = started[1];
  const auto& c = started[2];
  const auto& d = started[3];
  wait_until([&] { return h.task(a).status == TaskStatus::running; }, "the first to run");
  wait_for_started(h, "https://example.com/a\n");
  h.cancel(c);
  h.recorder.until_final(c);
  for (const auto& id : started) before[id] = h.task(id);

  stop_children(*h.state);
  // Time for the killed child's job to end and the next one to take its turn.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.task(a).status, TaskStatus::running);
  EXPECT_EQ(h.task(b).status, TaskStatus::pending);
  EXPECT_EQ(h.task(d).status, TaskStatus::pending);
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 1u);  // the user's cancel, nothing of the quit
  EXPECT_EQ(history[0].id, c);
  EXPECT_THAT(ids(queue_file(h)), ElementsAre(a, b, d));
  EXPECT_EQ(read_text(h.home.path / "started"), "https://example.com/a\n");

  fs::remove(h.home.path / "started");
  h.restart();
  auto tasks = h.state->downloads.snapshot().tasks;
  ASSERT_EQ(tasks.size(), 3u);
  for (const auto& id : {a, b, d}) {
    auto task = h.task(id);
    EXPECT_EQ(task.title, before[id].title);
    EXPECT_EQ(task.url, before[id].url);
    EXPECT_EQ(task.created_at, before[id].created_at);
  }
  write_text(h.home.path / "gate", "");
  for (const auto& id : {a, b, d})
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
  EXPECT_EQ(read_text(h.home.path / "started"),
            "https://example.com/a\nhttps://example.com/b\nhttps://example.com/d\n");
  wait_until([&] { return queue_file(h).empty(); }, "an empty queue");
  EXPECT_EQ(h.state->history.copy().size(), 4u);
}

TEST(Queue, UnreadableFileIsKeptAsBakAndIgnored) {
  for (std::string text : {std::string("not json"), std::string(R"([{"id":"x"}])"),
                           std::string(R"({"id":"x"})"), std::string("[1]")}) {
    Harness h;
    write_text(h.state->queue_path, text);
    h.restart();
    fs::path backup = h.state->queue_path;
    backup += ".bak";
    EXPECT_EQ(read_text(backup), text);
    EXPECT_FALSE(fs::exists(h.state->queue_path)) << text;
    EXPECT_TRUE(h.state->downloads.snapshot().tasks.empty()) << text;
  }
}

TEST(Queue, EntriesWhoseFolderIsGoneOrRefusedOrWhoseAddressIsRefusedComeBackFailed) {
  Harness h;
  h.fake_ytdlp("exit 0");
  const fs::path gone = h.home.path / "Videos" / "gone";
  auto entry = [&](std::string id, std::string dir) {
    auto request = h.request("https://example.com/" + id);
    request.output_dir = std::move(dir);
    return QueuedTask{.id = id, .title = "标题 " + id, .created_at = 100, .request = request};
  };
  // A file edited by hand (or by anyone who can write it) may hold any address.
  QueuedTask hostile = entry("hostile", h.out_dir.string());
  hostile.request.url = "--exec=touch " + (h.home.path / "pwned").string();
  hostile.request.extra_args = {"https://example.com/real"};
  const std::vector<QueuedTask> entries = {
      entry("gone", gone.string()), entry("outside", "/tmp/tessaro-elsewhere"), hostile,
      entry("fine", h.out_dir.string()), entry("fine", h.out_dir.string())};
  write_text(h.state->queue_path, dump_indented(encode(entries)));
  h.restart();

  struct Case {
    std::string id;
    std::string error;
  };
  for (const auto& c :
       std::vector<Case>{{"gone", "无法创建下载目录: No such file or directory"},
                         {"outside", "下载目录必须位于用户目录下（" + h.home.path.string() + "）"},
                         {"hostile", "无效链接: relative URL without a base"}}) {
    auto task = h.task(c.id);
    EXPECT_EQ(task.status, TaskStatus::failed) << c.id;
    EXPECT_EQ(task.error, c.error) << c.id;
    EXPECT_EQ(task.title, "标题 " + c.id);
    EXPECT_TRUE(task.finished_at);
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(h.recorder.until_final("fine").back().status, TaskStatus::completed);
  // A file edited by hand may name a task twice; it still runs once.
  EXPECT_EQ(h.state->downloads.snapshot().tasks.size(), 4u);
  EXPECT_EQ(h.argv_files().size(), 1u);
  auto history = h.state->history.copy();
  ASSERT_EQ(history.size(), 4u);
  for (const auto& item : history)
    if (item.id != "fine") {
      EXPECT_EQ(item.status, TaskStatus::failed);
      EXPECT_EQ(item.mode, "视频 · 1080 · mp4");
    }
  wait_until([&] { return queue_file(h).empty(); }, "an empty queue");

  // A retry of the kept request meets the same gate as a start.
  auto refused = h.retry("hostile");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无效链接: relative URL without a base");
  EXPECT_EQ(h.argv_files().size(), 1u);
  EXPECT_FALSE(fs::exists(h.home.path / "pwned"));

  // A retry makes the folder, as any new download does.
  auto again = h.retry("gone");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(h.recorder.until_final(*again).back().status, TaskStatus::completed);
  EXPECT_TRUE(fs::is_directory(gone));
}

// A real crash: a process that started a download is killed with SIGKILL
// right after the start was answered; the next start brings the task back.
// The child is forked before this process has any thread of its own.
TEST(Queue, SigkillAfterAnAddKeepsTheAnsweredTask) {
  test::TempHome home;
  const fs::path data = home.path / "data";
  const fs::path tool = home.path / "bin" / "yt-dlp";
  const fs::path group = home.path / "group";
  const fs::path gate = home.path / "gate";
  test::write_script(tool,
                     "if [ \"$*\" = --version ]; then echo 2023.03.04; exit 0; fi\necho $$ > '" +
                         group.string() + "'\nwhile [ ! -e '" + gate.string() +
                         "' ]; do sleep 0.02; done\nexit 0");
  const std::string dir = (home.path / "Downloads" / "Tessaro").string();
  auto request = DownloadRequest{.url = "https://example.com/crash",
                                 .title = "崩溃之前",
                                 .mode = VideoMode{"1080", "mp4"},
                                 .output_dir = dir};
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(answer[0]);
    Runtime runtime(2);
    auto state = make_app_state(nullptr, data);
    state->settings.with([&](AppSettings& s) { s.ytdlp_path = tool.string(); });
    auto id = asio::co_spawn(runtime.io, start_download(state, request), asio::use_future).get();
    if (!id) ::_exit(3);
    std::string line = *id + "\n";
    if (::write(answer[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      ::_exit(4);
    for (;;) ::pause();
  }
  ::close(answer[1]);
  std::string id;
  pollfd readable{.fd = answer[0], .events = POLLIN};
  char c = 0;
  while (::poll(&readable, 1, 30'000) == 1 && ::read(answer[0], &c, 1) == 1 && c != '\n')
    id.push_back(c);
  ::close(answer[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(id.size(), 36u) << "the child answered " << id;
  // A yt-dlp the child had started outlives it, as after a real crash; it is
  // not the next start's to keep, so it goes first.
  std::this_thread::sleep_for(500ms);
  if (auto leader = read_text(group); !leader.empty()) ::kill(-std::stoi(leader), SIGKILL);

  test::Recorder recorder;
  Runtime runtime(2);
  auto state =
      make_app_state([&](std::string_view, const Json& payload) { recorder.add(payload); }, data);
  state->settings.with([&](AppSettings& s) { s.ytdlp_path = tool.string(); });
  resume_queue(*state, runtime.io.get_executor());
  auto task = test::task_of(state->downloads, id);
  EXPECT_EQ(task.title, "崩溃之前");
  EXPECT_NE(task.status, TaskStatus::failed);
  write_text(gate, "");
  EXPECT_EQ(recorder.until_final(id).back().status, TaskStatus::completed);
  runtime.stop();
}

}  // namespace
}  // namespace tessaro
