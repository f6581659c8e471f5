// Downloads through the real job (start_download, the limiter, the yt-dlp
// child, the line reader, the events and the history) in this process, with
// an event sink that serialises each event the way the window does and
// counts it. The backend's whole cost is then this process's own: the
// figures come from getrusage, RUSAGE_SELF for the application and
// RUSAGE_CHILDREN for yt-dlp and whatever it ran.
//
//   download_driver --ytdlp PATH --out DIR [--count N] [--concurrent K]
//                   [--no-metadata] [--threads T] URL
//
// DIR must lie inside $HOME, like every download folder. With --count above
// 1 each download gets a file name of its own, so parallel ones never share
// a file. Prints "key value" lines for the scripts; exits 1 when a download
// did not complete.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dispatch.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "tools.hpp"

namespace {

using namespace tessaro;
namespace fs = std::filesystem;

struct Options {
  std::string ytdlp, out, url;
  int count = 1;
  std::uint32_t concurrent = 2;
  unsigned threads = 2;  // the application's runtime has two workers
  bool metadata = true;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--ytdlp" && has_value)
      o.ytdlp = argv[++i];
    else if (a == "--out" && has_value)
      o.out = argv[++i];
    else if (a == "--count" && has_value)
      o.count = std::atoi(argv[++i]);
    else if (a == "--concurrent" && has_value)
      o.concurrent = std::atoi(argv[++i]);
    else if (a == "--threads" && has_value)
      o.threads = std::atoi(argv[++i]);
    else if (a == "--no-metadata")
      o.metadata = false;
    else if (!a.starts_with("--") && o.url.empty())
      o.url = a;
    else
      return std::nullopt;
  }
  if (o.ytdlp.empty() || o.out.empty() || o.url.empty() || o.count < 1) return std::nullopt;
  return o;
}

// Counts events from any runtime thread and wakes the main thread on each
// task's last one.
struct Sink {
  std::atomic<std::uint64_t> events{0}, bytes{0};
  std::mutex mutex;
  std::condition_variable changed;
  int finals = 0, completed = 0;
  std::string first_error;

  void take(const Json& payload) {
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(dump_compact(payload).size(), std::memory_order_relaxed);
    auto status = read_as<TaskStatus>(payload["status"]);
    if (!status || !is_final(*status)) return;
    std::lock_guard lock(mutex);
    ++finals;
    if (*status == TaskStatus::completed)
      ++completed;
    else if (first_error.empty() && payload["message"].is_string())
      first_error = payload["message"].get<std::string>();
    changed.notify_all();
  }
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}
double cpu_seconds(const rusage& r) {
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s --ytdlp PATH --out DIR [--count N] [--concurrent K] [--no-metadata] "
                 "[--threads T] URL\n",
                 argv[0]);
    return 2;
  }
  const char* home = std::getenv("HOME");
  if (!home) return 2;

  Sink sink;
  Runtime runtime(options->threads);
  auto state = make_app_state(
      [&sink](std::string_view name, const Json& payload) {
        if (name == "download://progress") sink.take(payload);
      },
      fs::path(home) / "data");
  state->settings.with([&](AppSettings& s) {
    s.ytdlp_path = options->ytdlp;
    s.max_concurrent = options->concurrent;
  });
  save_settings(*state);  // also makes the limiter for the new limit
  const std::size_t history_before = state->history.copy().size();

  // The window asks for yt-dlp's status as it opens, and a probe comes before
  // a download, so by the first click the answers of yt-dlp and the runtime
  // to "--version" are kept; a fresh process would otherwise time their
  // starts (half a second) as part of the download.
  asio::co_spawn(runtime.io, check_ytdlp(*state), asio::use_future).get();

  rusage self_before{}, children_before{};
  getrusage(RUSAGE_SELF, &self_before);
  getrusage(RUSAGE_CHILDREN, &children_before);
  const auto started = std::chrono::steady_clock::now();
  // When the download was asked for, on the calling script's clock: the
  // application's own start (the window is open long before a click) is not
  // part of a download.
  const double started_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  std::set<std::string> ids;
  for (int n = 0; n < options->count; ++n) {
    DownloadRequest request{.url = options->url,
                            .mode = VideoMode{"1080", "mp4"},
                            .output_dir = options->out,
                            .embed_metadata = options->metadata};
    if (options->count > 1)
      request.filename_template = "%(title)s-" + std::to_string(n) + ".%(ext)s";
    auto id =
        asio::co_spawn(runtime.io, start_download(state, std::move(request)), asio::use_future)
            .get();
    if (!id) {
      std::fprintf(stderr, "start_download refused: %s\n", id.error().c_str());
      return 1;
    }
    ids.insert(*id);
  }
  {
    std::unique_lock lock(sink.mutex);
    sink.changed.wait(lock, [&] { return sink.finals == options->count; });
  }

  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The moment the last download's last event was seen, on the clock the
  // calling script reads, so that it can time start to end the way it times
  // a bare yt-dlp: what follows (the history's write, the exit) the person
  // does not wait for.
  const double ended_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  rusage self_after{}, children_after{};
  getrusage(RUSAGE_SELF, &self_after);
  getrusage(RUSAGE_CHILDREN, &children_after);
  runtime.stop();

  // Exactly one new history entry for each download (an earlier run with the
  // same home may have left entries of its own).
  auto history = state->history.copy();
  std::multiset<std::string> recorded;
  for (const auto& item : history)
    if (ids.contains(item.id)) recorded.insert(item.id);
  const std::size_t added = history.size() - history_before;
  const bool one_each =
      added == ids.size() && recorded.size() == ids.size() &&
      std::ranges::all_of(ids, [&](const std::string& id) { return recorded.count(id) == 1; });

  const std::uint64_t lines = sink.events - 2 * ids.size();  // without "开始下载" and the last
  std::printf("downloads %zu\n", ids.size());
  std::printf("completed %d\n", sink.completed);
  std::printf("history_entries %zu\n", added);
  std::printf("history_one_each %s\n", one_each ? "yes" : "no");
  std::printf("events %llu\n", static_cast<unsigned long long>(sink.events.load()));
  std::printf("lines %llu\n", static_cast<unsigned long long>(lines));
  std::printf("event_bytes %llu\n", static_cast<unsigned long long>(sink.bytes.load()));
  std::printf("wall_s %.6f\n", wall);
  std::printf("started_at %.6f\n", started_at);
  std::printf("ended_at %.6f\n", ended_at);
  std::printf("app_cpu_s %.6f\n", cpu_seconds(self_after) - cpu_seconds(self_before));
  // The kernel's share of it apart: it also holds work the kernel merely did
  // while this process was on the core, such as loopback network interrupts.
  std::printf("app_sys_s %.6f\n", seconds(self_after.ru_stime) - seconds(self_before.ru_stime));
  std::printf("child_cpu_s %.6f\n", cpu_seconds(children_after) - cpu_seconds(children_before));
  std::printf("peak_rss_kb %ld\n", self_after.ru_maxrss);
  if (!sink.first_error.empty()) std::printf("first_error %s\n", sink.first_error.c_str());
  return sink.completed == options->count && one_each ? 0 : 1;
}
