// Adding COUNT downloads at once (default 1,000), the two ways the page can do
// it, side by side in one run, each on a fresh data folder:
//   single: COUNT start_download calls, each awaited before the next, as the
//           start button does it one card at a time;
//   batch:  one start_downloads call carrying all COUNT requests.
// Both go through the dispatcher with JSON arguments, as the page's calls do,
// and keep the application's durability (every queue write flushed).
// Reported per way: the time until the last answer, how often queue.json was
// written and the bytes those writes put in it (counted at the queue hook),
// and this process's write_bytes from /proc/self/io (what reached the block
// layer: zero on a tmpfs, so set TMPDIR to a folder on a real disk there).
// The stand-in yt-dlp waits until the end, so no task ends during a run and
// every queue write counted is one of the starts'.
//
// With "batch" after COUNT only the batch runs (for 10,000, where the single
// starts would take hours), and the size of its arguments as the page sends
// them is shown too.
//
// usage: batch_bench [COUNT] [batch]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "dispatch.hpp"
#include "state.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;

// This process's bytes sent to the storage layer so far.
std::uint64_t write_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "write_bytes:") return value;
  return 0;
}

struct Figures {
  double seconds = 0;
  int queue_writes = 0;
  std::uint64_t queue_bytes = 0;
  std::uint64_t disk_bytes = 0;
  bool all_started = false;
};

struct Run {
  bench::TempHome home;
  Runtime runtime{2};
  asio::io_context ui;
  asio::executor_work_guard<asio::io_context::executor_type> ui_work{ui.get_executor()};
  App app;
  fs::path out_dir = home.path / "Downloads" / "Tessaro";
  Figures figures;

  Run() {
    Shell shell;
    shell.post_to_ui = [this](std::function<void()> job) { asio::post(ui, std::move(job)); };
    shell.emit = [](std::string_view, const Json&) {};
    app = make_app(std::move(shell), runtime, home.path / "data");
    fs::path script = home.path / "yt-dlp";
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2025.01.01; exit 0; }\n"
                          << "while [ ! -e '" << (home.path / "gate").string()
                          << "' ]; do sleep 0.05; done\n";
    fs::permissions(script, fs::perms::owner_all);
    auto state = app.state;
    state->settings.with([&](AppSettings& s) {
      s.ytdlp_path = script.string();
      s.max_concurrent = 1;
    });
    // The application's own queue hook, counted.
    std::weak_ptr<AppState> weak = state;
    state->downloads = Downloads({.queue_changed =
                                      [weak, this] {
                                        auto alive = weak.lock();
                                        if (!alive || !save_queue(*alive)) return;
                                        ++figures.queue_writes;
                                        figures.queue_bytes += fs::file_size(alive->queue_path);
                                      }},
                                 1);
  }
  ~Run() {
    stop_children(*app.state);
    runtime.stop();
  }

  Outcome call(std::string_view name, const Json& args) {
    std::optional<Outcome> outcome;
    dispatch(app, name, args, [&](Outcome o) { outcome = std::move(o); });
    while (!outcome) ui.run_one();
    return std::move(*outcome);
  }

  Json request(int n) const {
    return encode(DownloadRequest{
        .url = fmt::format("https://www.example.com/watch?v=clip{:07d}", n),
        .title = fmt::format("第 {} 集：纪录片《山川与河流》高清完整版", n),
        .thumbnail = fmt::format("https://i.example.com/vi/clip{:07d}/maxresdefault.jpg", n),
        .mode = VideoMode{.quality = "1080", .container = "mp4"},
        .output_dir = out_dir.string(),
        .filename_template = "%(title)s.%(ext)s",
        .subtitles = {.enabled = false,
                      .auto_generated = false,
                      .embed = true,
                      .languages = {"zh-CN", "en"}},
        .embed_metadata = true,
        .extra_args = {}});
  }
};

Figures single(int count) {
  Run run;
  std::vector<Json> requests;
  for (int n = 0; n < count; ++n) requests.push_back(run.request(n));
  const auto disk = write_bytes();
  const auto begin = std::chrono::steady_clock::now();
  int started = 0;
  for (const auto& request : requests)
    if (auto id = run.call("start_download", {{"request", request}}); id && id->is_string())
      ++started;
  run.figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  run.figures.disk_bytes = write_bytes() - disk;
  run.figures.all_started = started == count;
  return run.figures;
}

Figures batch(int count) {
  Run run;
  Json requests = Json::array();
  for (int n = 0; n < count; ++n) requests.push_back(run.request(n));
  const auto disk = write_bytes();
  const auto begin = std::chrono::steady_clock::now();
  auto answer = run.call("start_downloads", {{"requests", std::move(requests)}});
  run.figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  run.figures.disk_bytes = write_bytes() - disk;
  run.figures.all_started =
      answer && answer->size() == static_cast<std::size_t>(count) &&
      std::ranges::all_of(*answer, [](const Json& entry) { return entry.is_string(); });
  return run.figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: %s [COUNT]\n", argv[0]);
    return 2;
  }
  std::printf("adding %d downloads; data folder under %s\n\n", count,
              fs::temp_directory_path().c_str());
  if (argc > 2 && std::string_view(argv[2]) == "batch") {
    Json requests = Json::array();
    {
      Run sizing;
      for (int n = 0; n < count; ++n) requests.push_back(sizing.request(n));
    }
    const Figures alone = batch(count);
    std::printf(
        "start_downloads of %d: %.3f s, %d queue.json write(s) of %.2f MiB, "
        "arguments %.2f MiB as JSON, every request started: %s\n",
        count, alone.seconds, alone.queue_writes,
        static_cast<double>(alone.queue_bytes) / (1024.0 * 1024.0),
        static_cast<double>(Json{{"requests", requests}}.dump().size()) / (1024.0 * 1024.0),
        alone.all_started ? "yes" : "NO");
    return alone.all_started ? 0 : 1;
  }
  const Figures one_by_one = single(count);
  const Figures all_at_once = batch(count);
  auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  std::printf("%-34s %16s %16s %8s\n", "", "start_download×N", "start_downloads", "ratio");
  auto row = [](const char* name, double a, double b, const char* format) {
    std::printf("%-34s %16s %16s %7.1fx\n", name, fmt::format(fmt::runtime(format), a).c_str(),
                fmt::format(fmt::runtime(format), b).c_str(), b > 0 ? a / b : 0.0);
  };
  row("time to the last answer, s", one_by_one.seconds, all_at_once.seconds, "{:.3f}");
  row("queue.json writes", one_by_one.queue_writes, all_at_once.queue_writes, "{:.0f}");
  row("bytes written to queue.json, MiB", mib(one_by_one.queue_bytes), mib(all_at_once.queue_bytes),
      "{:.2f}");
  row("write_bytes (/proc/self/io), MiB", mib(one_by_one.disk_bytes), mib(all_at_once.disk_bytes),
      "{:.2f}");
  std::printf("%-34s %16s %16s\n", "every request started", one_by_one.all_started ? "yes" : "NO",
              all_at_once.all_started ? "yes" : "NO");
  return one_by_one.all_started && all_at_once.all_started ? 0 : 1;
}
