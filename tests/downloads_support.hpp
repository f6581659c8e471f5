// What the download tests share: a recorder of the "download://progress"
// events, the lookup of one task in the owner's table, and a harness that
// runs real downloads through a stand-in yt-dlp in a throwaway home.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dispatch.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "state.hpp"
#include "test_support.hpp"

namespace tessaro::test {

// Collects "download://progress" events from any thread.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ProgressUpdate> events;

  void add(const Json& payload) {
    auto update = read_as<ProgressUpdate>(payload);
    ASSERT_TRUE(update) << update.error();
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(*update));
    }
    changed.notify_all();
  }
  std::vector<ProgressUpdate> of(const std::string& id) {
    std::lock_guard lock(mutex);
    return of_locked(id);
  }
  // Waits until the task's events satisfy `done`; fails the test after a
  // generous bound.
  template <class F>
  bool wait(const std::string& id, F done, const std::string& what) {
    std::unique_lock lock(mutex);
    bool ok = changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(of_locked(id)); });
    EXPECT_TRUE(ok) << "waited in vain for " << what;
    return ok;
  }
  // Waits for the task's first final event and answers its events so far.
  std::vector<ProgressUpdate> until_final(const std::string& id) {
    wait(
        id,
        [](const std::vector<ProgressUpdate>& mine) {
          return std::ranges::any_of(mine, [](const auto& e) { return is_final(e.status); });
        },
        "a final event of " + id);
    return of(id);
  }

 private:
  std::vector<ProgressUpdate> of_locked(const std::string& id) const {
    std::vector<ProgressUpdate> out;
    for (const auto& e : events)
      if (e.task_id == id) out.push_back(e);
    return out;
  }
};

// Collects the events other than "download://progress", from any thread.
struct OtherEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;

  void add(std::string_view name, const Json& payload) {
    {
      std::lock_guard lock(mutex);
      events.emplace_back(name, payload);
    }
    changed.notify_all();
  }
  // The payloads of the events called `name` so far.
  std::vector<Json> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<Json> found;
    for (const auto& [n, payload] : events)
      if (n == name) found.push_back(payload);
    return found;
  }
  // Waits until an event called `name` has come; fails the test after a
  // generous bound.
  bool wait_for(std::string_view name) {
    std::unique_lock lock(mutex);
    bool ok = changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::ranges::any_of(events, [&](const auto& e) { return e.first == name; });
    });
    EXPECT_TRUE(ok) << "waited in vain for " << name;
    return ok;
  }
};

// Collects what the "download ended" hook hears, from any thread.
struct EndRecorder {
  std::mutex mutex;
  std::vector<DownloadEnded> ends;

  void add(const DownloadEnded& end) {
    std::lock_guard lock(mutex);
    ends.push_back(end);
  }
  std::vector<DownloadEnded> of(const std::string& id) {
    std::lock_guard lock(mutex);
    std::vector<DownloadEnded> out;
    for (const auto& e : ends)
      if (e.task_id == id) out.push_back(e);
    return out;
  }
};

// Shell for a stand-in yt-dlp: names `path` as the finished file through the
// run's private channel, as yt-dlp's "--print-to-file after_move:..." does
// (the run's token, a space, the path as a JSON string). `token` replaces
// the run's token when given, to forge a line.
inline std::string report_final_path(const std::string& path, const std::string& token = "") {
  return "report() { while [ $# -gt 0 ]; do if [ \"$1\" = --print-to-file ]; then\n"
         "  t=${2#after_move:}; t=${t%% *}; " +
         (token.empty() ? std::string() : "t='" + token + "'; ") +
         "printf '%s \"%s\"\\n' \"$t\" '" + path +
         "' >> \"$3\"; fi; shift; done; }\n"
         "report \"$@\"\n";
}

// A recorded argument list without the run's own channel (its token and
// private file differ from run to run).
inline std::string without_run_channel(std::string argv) {
  const std::string option = "--print-to-file\n";
  auto at = argv.find(option);
  if (at == std::string::npos) return argv;
  auto end = at + option.size();
  for (int values = 0; values < 2 && end != std::string::npos; ++values)
    end = argv.find('\n', end) + 1;
  return argv.erase(at, end - at);
}

// The task's current record; throws when the owner has none by that id.
inline DownloadTask task_of(const Downloads& downloads, const std::string& id) {
  for (auto& t : downloads.snapshot().tasks)
    if (t.id == id) return t;
  throw std::out_of_range("no task " + id);
}

// A drive that stalls: a save of the named file waits, its temporary file
// written but not yet renamed, until the test lets it go. Other files pass.
// One at a time: the hook is process-wide.
struct StalledDrive {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline std::string file;
  static inline int held = 0;
  static inline bool released = false;

  static void hook(const std::filesystem::path& path) {
    std::unique_lock lock(mutex);
    if (path.filename() != file) return;
    ++held;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
  }
  explicit StalledDrive(std::string name) {
    std::lock_guard lock(mutex);
    file = std::move(name);
    held = 0;
    released = false;
    before_rename_hook = &hook;
  }
  ~StalledDrive() {
    release();
    before_rename_hook = nullptr;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return held > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The shared state over a data folder in a throwaway home, its runtime, and
// a stand-in yt-dlp in the home's "bin" folder.
struct Harness {
  TempHome home;
  Recorder recorder;
  OtherEvents others;
  EndRecorder ended;
  std::shared_ptr<AppState> state;
  std::filesystem::path bin = home.path / "bin";
  std::filesystem::path data = home.path / "data";
  std::filesystem::path out_dir = home.path / "Downloads" / "Tessaro";
  // Last, so its threads stop before anything they use goes away.
  Runtime runtime{2};

  explicit Harness(std::uint32_t max_concurrent = 2) {
    state = open_state();
    std::filesystem::create_directories(bin);
    state->settings.with([&](auto& s) {
      s.max_concurrent = max_concurrent;
      s.ytdlp_path = (bin / "yt-dlp").string();
      s.ffmpeg_path = std::nullopt;
    });
    save_settings(*state);
  }

  std::shared_ptr<AppState> open_state() {
    return make_app_state(
        [this](std::string_view name, const Json& payload) {
          if (name == "download://progress")
            recorder.add(payload);
          else
            others.add(name, payload);
        },
        data, [this](const DownloadEnded& end) { ended.add(end); });
  }

  // The next start of the application on the same folder: a new state that
  // reads the files and carries on with the queue. The old state is dropped,
  // so nothing of it writes any more, as after the end of its process.
  void restart() {
    {
      std::lock_guard lock(recorder.mutex);
      recorder.events.clear();
    }
    state = open_state();
    resume_queue(*state, runtime.io.get_executor());
  }

  // A stand-in yt-dlp: answers "--version" with `version` as yt-dlp does,
  // otherwise records its arguments, then runs `body`.
  void fake_ytdlp(const std::string& body, const std::string& version = "2023.03.04") {
    std::filesystem::path script = bin / "yt-dlp";
    write_script(script, "if [ \"$*\" = --version ]; then echo '" + version + "'; exit 0; fi\n" +
                             "printf '%s\\n' \"$@\" > \"" + (bin / "argv").string() + "-$$\"\n" +
                             body);
  }
  // The argument lists the stand-in has recorded so far, one per run.
  std::vector<std::string> argv_files() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(bin))
      if (entry.path().filename().string().starts_with("argv-")) found.push_back(entry.path());
    std::ranges::sort(found);
    return found;
  }

  DownloadRequest request(std::string url = "https://example.com/v") {
    return DownloadRequest{.url = std::move(url),
                           .mode = VideoMode{"1080", "mp4"},
                           .output_dir = out_dir.string(),
                           .extra_args = {}};
  }

  std::expected<std::string, std::string> start(DownloadRequest r) {
    return boost::asio::co_spawn(runtime.io, start_download(state, std::move(r)),
                                 boost::asio::use_future)
        .get();
  }
  std::expected<std::string, std::string> retry(const std::string& id) {
    return boost::asio::co_spawn(runtime.io, retry_download(state, id), boost::asio::use_future)
        .get();
  }
  void cancel(const std::string& id) {
    boost::asio::co_spawn(runtime.io, cancel_download(state, id), boost::asio::use_future).get();
  }
  DownloadTask task(const std::string& id) { return task_of(state->downloads, id); }
};

// A stand-in that appends the address it was given to "started" in the home,
// then waits for "gate" there and succeeds.
inline std::string gated_script(const Harness& h) {
  return R"(for a; do case $a in https://*) echo "$a" >> ')" + (h.home.path / "started").string() +
         R"('; esac; done
while [ ! -e ')" +
         (h.home.path / "gate").string() +
         R"(' ]; do sleep 0.02; done
exit 0)";
}

}  // namespace tessaro::test
