// What recording a finished download costs once the history is full: the whole
// 500-entry list is written out again on every push. The three figures split
// that cost into turning the list into text and putting the text on disk:
// push_history ≈ a copy of the list + encode_and_dump + atomic_write.
// The push and the write each run twice: flushed to the disk as the
// application saves, and unflushed as saves were before, so one run shows
// what durability costs. save_queue is what every added or ended download
// pays to keep queue.json current, with 8 and with 100 tasks unfinished.
// The figures only mean something on a real disk:
// set TMPDIR to a folder on one when /tmp is a tmpfs, where a flush is free.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "state.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;

// Entries of the size a real one has: a video address, a title in Chinese, a
// thumbnail address and a path to the finished file.
HistoryItem item(int n) {
  return {
      .id = fmt::format("4f6c1d2e-8a3b-4c5d-9e7f-{:012d}", n),
      .url = fmt::format("https://www.example.com/watch?v=clip{:07d}", n),
      .title = fmt::format("第 {} 集：纪录片《山川与河流》高清完整版", n),
      .thumbnail = fmt::format("https://i.example.com/vi/clip{:07d}/maxresdefault.jpg", n),
      .output_path = fmt::format("/home/user/Downloads/第 {} 集：纪录片《山川与河流》.mp4", n),
      .status = TaskStatus::completed,
      .mode = "video",
      .created_at = 1'700'000'000'000 + n * 60'000,
      .finished_at = 1'700'000'000'000 + n * 60'000 + 45'000,
  };
}

std::shared_ptr<AppState> full_state(const fs::path& home) {
  auto state = make_app_state([](std::string_view, const Json&) {}, home / "data");
  state->history.with([](auto& list) {
    for (int n = 0; n < static_cast<int>(kHistoryCap); ++n) list.push_back(item(n));
  });
  return state;
}

void BM_push_history(benchmark::State& bench, Durability durability) {
  bench::TempHome home;
  auto state = full_state(home.path);
  state->durability = durability;
  int n = static_cast<int>(kHistoryCap);
  for (auto _ : bench) push_history(*state, item(n++));
  bench.counters["file_bytes"] = static_cast<double>(fs::file_size(state->history_path));
}
BENCHMARK_CAPTURE(BM_push_history, flushed, Durability::flushed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_push_history, unflushed, Durability::unflushed)->Unit(benchmark::kMicrosecond);

void BM_encode_and_dump(benchmark::State& bench) {
  bench::TempHome home;
  auto history = full_state(home.path)->history.copy();
  for (auto _ : bench) {
    std::string text = dump_indented(encode(history));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_encode_and_dump)->Unit(benchmark::kMicrosecond);

void BM_atomic_write(benchmark::State& bench, Durability durability) {
  bench::TempHome home;
  std::string text = dump_indented(encode(full_state(home.path)->history.copy()));
  fs::path file = home.path / "history.json";
  for (auto _ : bench) {
    if (auto written = atomic_write(file, text, durability); !written) {
      bench.SkipWithError(written.error().c_str());
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_atomic_write, flushed, Durability::flushed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_atomic_write, unflushed, Durability::unflushed)->Unit(benchmark::kMicrosecond);

// The tasks join the list but never run: nothing runs the io_context.
void BM_save_queue(benchmark::State& bench, Durability durability) {
  bench::TempHome home;
  boost::asio::io_context never_run;
  auto state = make_app_state([](std::string_view, const Json&) {}, home.path / "data");
  state->durability = Durability::unflushed;
  for (int n = 0; n < bench.range(0); ++n) {
    state->downloads.start(never_run.get_executor(),
                           {.url = fmt::format("https://www.example.com/watch?v=clip{:07d}", n),
                            .title = fmt::format("第 {} 集：纪录片《山川与河流》高清完整版", n),
                            .mode = VideoMode{.quality = "best", .container = "mp4"},
                            .output_dir = "/home/user/Downloads"},
                           state->settings.copy());
  }
  state->durability = durability;
  for (auto _ : bench) {
    if (auto saved = save_queue(*state); !saved) {
      bench.SkipWithError(saved.error().c_str());
      break;
    }
  }
  bench.counters["file_bytes"] = static_cast<double>(fs::file_size(state->queue_path));
}
BENCHMARK_CAPTURE(BM_save_queue, flushed, Durability::flushed)
    ->Arg(8)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_save_queue, unflushed, Durability::unflushed)
    ->Arg(8)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
