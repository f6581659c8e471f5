// The transitions of a task, through the owner of the downloads: every pair
// of status and event, driven by real children wherever the owner can meet
// that pair, and the rule of the table for the pairs it never meets.
#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dispatch.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
#include "test_support.hpp"

namespace tessaro {

// Failures name the status rather than its bytes.
void PrintTo(TaskStatus status, std::ostream* os) {
  *os << to_string(status);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = TaskStatus;
using E = TaskEvent;

// A stand-in yt-dlp for one task, steered through files in its own folder:
// it prints one progress line, prints two post-processing lines once "pp"
// appears, and exits with the code written into "go". With "linger" it first
// closes its output, says so in "closed" and stays three seconds, so that its
// job is left waiting for it to exit.
struct Tool {
  fs::path dir;

  Tool(const fs::path& base, const std::string& name, bool runnable = true) : dir(base / name) {
    fs::create_directories(dir);
    if (!runnable) {
      test::write_text(program(), "not a program");  // found, but cannot start
      return;
    }
    test::write_script(program(), "d='" + dir.string() + R"sh('
if [ "$*" = --version ]; then echo 2023.03.04; exit 0; fi
echo '[download]   1.0% of 10.00MiB at 1.00MiB/s ETA 00:09'
while [ ! -e "$d/go" ]; do
  if [ -e "$d/pp" ] && [ ! -e "$d/pp-done" ]; then
    : > "$d/pp-done"
    echo '[Merger] Merging formats into "/tmp/clip.mp4"'
    echo '[Merger] Merging formats into "/tmp/clip.mp4"'
  fi
  sleep 0.02
done
if [ -e "$d/linger" ]; then exec >&- 2>&-; : > "$d/closed"; sleep 3; fi
exit "$(cat "$d/go")")sh");
  }
  fs::path program() const { return dir / "yt-dlp"; }
  // Written whole and renamed into place, so the script never reads half of it.
  void set(const std::string& file, const std::string& text = "") const {
    test::write_text(dir / (file + ".tmp"), text);
    fs::rename(dir / (file + ".tmp"), dir / file);
  }
};

struct Lab {
  test::TempHome home;
  test::Recorder recorder;
  std::mutex mutex;  // guards `history`
  std::vector<HistoryItem> history;
  Downloads downloads{
      {.emit = [this](std::string_view, const Json& payload) { recorder.add(payload); },
       .record =
           [this](HistoryItem item, std::function<bool()> kept) {
             {
               std::lock_guard lock(mutex);
               history.push_back(std::move(item));
             }
             kept();
           }},
      1};
  // Last, so its threads stop before anything they use goes away.
  Runtime runtime{2};

  std::string start(const Tool& tool) {
    AppSettings settings = default_settings();
    settings.ytdlp_path = tool.program().string();
    DownloadRequest request{.url = "https://example.com/" + tool.dir.filename().string(),
                            .mode = VideoMode{"1080", "mp4"},
                            .output_dir = (home.path / "out").string()};
    return downloads.start(runtime.io.get_executor(), std::move(request), std::move(settings));
  }
  void cancel(const std::string& id) {
    asio::co_spawn(runtime.io, downloads.cancel(id), asio::use_future).get();
  }
  DownloadTask task(const std::string& id) { return test::task_of(downloads, id); }
  std::size_t history_of(const std::string& id) {
    std::lock_guard lock(mutex);
    return std::ranges::count(history, id, &HistoryItem::id);
  }
  void wait_status(const std::string& id, S status) {
    recorder.wait(
        id, [&](const auto& e) { return !e.empty() && e.back().status == status; },
        std::string(to_string(status)));
  }
  void wait_final(const std::string& id) {
    recorder.wait(
        id, [](const auto& e) { return !e.empty() && is_final(e.back().status); }, "a final event");
  }
};

// Brings a new task into `from`. A pending task waits behind `blocker`, which
// holds the only permit until its own gate opens.
std::string reach(Lab& lab, S from, const Tool& tool, const Tool& blocker) {
  if (from == S::pending) {
    std::string first = lab.start(blocker);
    lab.wait_status(first, S::running);
    std::string id = lab.start(tool);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lab.task(id).status, S::pending);
    return id;
  }
  std::string id = lab.start(tool);
  lab.wait_status(id, S::running);
  if (from == S::postprocessing) {
    tool.set("pp");
    lab.wait_status(id, S::postprocessing);
  } else if (from == S::completed || from == S::failed) {
    tool.set("go", from == S::completed ? "0" : "1");
    lab.wait_final(id);
  } else if (from == S::cancelled) {
    lab.cancel(id);
    lab.wait_final(id);
  }
  EXPECT_EQ(lab.task(id).status, from);
  return id;
}

// Lets `event` happen to the task, the way it happens in a real run.
void happen(Lab& lab, E event, const std::string& id, const Tool& tool, const Tool& blocker) {
  switch (event) {
    case E::cannot_start:
    case E::started:
      blocker.set("go", "0");  // the permit passes to the task
      break;
    case E::postprocessing:
      tool.set("pp");
      break;
    case E::succeeded:
    case E::ended:
      tool.set("go", event == E::succeeded ? "0" : "1");
      break;
    case E::cancel:
      lab.cancel(id);
      break;
  }
}

struct Pair {
  S from;
  E event;
  std::optional<S> to;  // nothing: the task stays exactly as it was
  bool met;             // whether the owner can be brought to meet this pair
};

// Every status against every event. Rows the owner never meets are there for
// the table alone: no event reaches a pending task's child before it has one,
// a child starts once, and a job that has ended sends nothing more.
const std::vector<Pair> kPairs = {
    {S::pending, E::cannot_start, S::failed, true},
    {S::pending, E::started, S::running, true},
    {S::pending, E::postprocessing, std::nullopt, false},
    {S::pending, E::succeeded, std::nullopt, false},
    {S::pending, E::ended, std::nullopt, false},
    {S::pending, E::cancel, S::cancelled, true},
    {S::running, E::cannot_start, std::nullopt, false},
    {S::running, E::started, std::nullopt, false},
    {S::running, E::postprocessing, S::postprocessing, true},
    {S::running, E::succeeded, S::completed, true},
    {S::running, E::ended, S::failed, true},
    {S::running, E::cancel, S::cancelled, true},
    {S::postprocessing, E::cannot_start, std::nullopt, false},
    {S::postprocessing, E::started, std::nullopt, false},
    {S::postprocessing, E::postprocessing, std::nullopt, true},
    {S::postprocessing, E::succeeded, S::completed, true},
    {S::postprocessing, E::ended, S::failed, true},
    {S::postprocessing, E::cancel, S::cancelled, true},
    {S::completed, E::cannot_start, std::nullopt, false},
    {S::completed, E::started, std::nullopt, false},
    {S::completed, E::postprocessing, std::nullopt, false},
    {S::completed, E::succeeded, std::nullopt, false},
    {S::completed, E::ended, std::nullopt, false},
    {S::completed, E::cancel, std::nullopt, true},
    {S::failed, E::cannot_start, std::nullopt, false},
    {S::failed, E::started, std::nullopt, false},
    {S::failed, E::postprocessing, std::nullopt, false},
    {S::failed, E::succeeded, std::nullopt, false},
    {S::failed, E::ended, std::nullopt, false},
    {S::failed, E::cancel, std::nullopt, true},
    // A cancel that raced with the child's start, or with its last lines.
    {S::cancelled, E::cannot_start, S::cancelled, false},
    {S::cancelled, E::started, std::nullopt, false},
    {S::cancelled, E::postprocessing, std::nullopt, false},
    // The late cancel: see the test below.
    {S::cancelled, E::succeeded, S::completed, false},
    // The job of a cancelled task ends: met after every cancel of a running task.
    {S::cancelled, E::ended, S::cancelled, true},
    {S::cancelled, E::cancel, std::nullopt, true},
};

std::string name_of(const Pair& p) {
  static constexpr const char* kEvents[] = {"cannot_start", "started", "postprocessing",
                                            "succeeded",    "ended",   "cancel"};
  return std::string(to_string(p.from)) + " + " + kEvents[static_cast<int>(p.event)];
}

TEST(TaskLifecycle, EveryStatusAgainstEveryEvent) {
  ASSERT_EQ(kPairs.size(), 6u * 6u);
  for (const auto& p : kPairs) EXPECT_EQ(next_status(p.from, p.event), p.to) << name_of(p);

  Lab lab;
  int n = 0;
  for (const auto& p : kPairs) {
    if (!p.met) continue;
    SCOPED_TRACE(name_of(p));
    const std::string tag = std::to_string(n++);
    Tool tool(lab.home.path, "task" + tag, p.event != E::cannot_start);
    Tool blocker(lab.home.path, "blocker" + tag);

    // The job ending a cancelled task is the second half of a cancel.
    if (p.from == S::cancelled && p.event == E::ended) {
      std::string id = reach(lab, S::running, tool, blocker);
      lab.cancel(id);
      lab.wait_final(id);
      EXPECT_EQ(lab.recorder.of(id).back().status, S::cancelled);
      // The cancel's own event can come before the job, ending, has written
      // the item.
      test::wait_until([&] { return lab.history_of(id) >= 1u; }, "the history item");
      EXPECT_EQ(lab.history_of(id), 1u);
      continue;
    }

    // The second of the tool's two post-processing lines meets a task that the
    // first has already moved on.
    if (p.from == S::postprocessing && p.event == E::postprocessing) {
      std::string id = reach(lab, S::running, tool, blocker);
      tool.set("pp");
      auto merges = [](const std::vector<ProgressUpdate>& events) {
        std::vector<S> out;
        for (const auto& e : events)
          if (e.message && e.message->starts_with("[Merger]")) out.push_back(e.status);
        return out;
      };
      lab.recorder.wait(
          id, [&](const auto& e) { return merges(e).size() == 2; }, "two merge lines");
      EXPECT_EQ(merges(lab.recorder.of(id)),
                (std::vector<S>{S::postprocessing, S::postprocessing}));
      EXPECT_EQ(lab.task(id).status, S::postprocessing);
      tool.set("go", "0");
      lab.wait_final(id);
      continue;
    }

    std::string id = reach(lab, p.from, tool, blocker);
    const DownloadTask before = lab.task(id);
    const std::size_t events_before = lab.recorder.of(id).size();
    const std::size_t history_before = lab.history_of(id);
    happen(lab, p.event, id, tool, blocker);

    if (!p.to) {
      // Only a cancel of a final task is met here; it returns once done.
      EXPECT_EQ(lab.task(id), before);
      EXPECT_EQ(lab.recorder.of(id).size(), events_before);
      EXPECT_EQ(lab.history_of(id), history_before);
      continue;
    }

    lab.wait_status(id, *p.to);
    EXPECT_EQ(lab.task(id).status, *p.to);
    if (is_final(*p.to)) {
      EXPECT_TRUE(lab.task(id).finished_at);
      // Only a task whose child never started leaves no history. A cancel's
      // status can reach the page first in a line the job reads after the
      // kill, before the job has written the item, so the item is awaited.
      if (p.event != E::cannot_start)
        test::wait_until([&] { return lab.history_of(id) >= 1u; }, "the history item");
      EXPECT_EQ(lab.history_of(id), p.event == E::cannot_start ? 0u : 1u);
    }
    // Whatever still runs is let go, so the next pair starts from one permit.
    if (p.from == S::pending) blocker.set("go", "0");
    if (!is_final(*p.to)) {
      tool.set("go", "0");
      lab.wait_final(id);
    }
  }
}

// The late cancel: the child has ended and its job has taken it out of the
// running children but not yet reaped it when the cancel comes. The finished
// download wins, in the table and in the history.
TEST(TaskLifecycle, CancelAfterTheJobTookItsChildLeavesItCompleted) {
  // Declared first, so it outlives the runtime's threads that log to it.
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("tessaro", log);
  capture->set_level(spdlog::level::debug);
  spdlog::set_default_logger(capture);
  struct Restore {
    std::shared_ptr<spdlog::logger> logger;
    ~Restore() { spdlog::set_default_logger(logger); }
  } restore{previous};

  Lab lab;
  Tool tool(lab.home.path, "late"), blocker(lab.home.path, "unused");
  std::string id = reach(lab, S::running, tool, blocker);
  tool.set("linger");
  tool.set("go", "0");
  // The job has seen both streams end and taken the child out of the running
  // children when it says so; the child lingers for seconds after that.
  const std::string collecting = "download " + id + " collects its child";
  test::wait_until(
      [&] {
        return std::ranges::any_of(log->last_formatted(), [&](const std::string& line) {
          return line.find(collecting) != std::string::npos;
        });
      },
      "the job to take its child");
  lab.cancel(id);  // returns once the job has let go of the children's lock
  lab.wait_final(id);
  EXPECT_EQ(lab.task(id).status, S::completed);
  EXPECT_EQ(lab.recorder.of(id).back().status, S::completed);
  std::lock_guard lock(lab.mutex);
  ASSERT_EQ(lab.history.size(), 1u);
  EXPECT_EQ(lab.history[0].status, S::completed);
}

}  // namespace
}  // namespace tessaro
