// How long a list_tasks call waits while settings are being saved on a slow
// drive, the two ways a save can run, side by side in one run:
//   on_ui:   the save's write is waited for on the UI thread, as saves ran
//            before the disk strand (the UI thread is busy for the write);
//   strand:  the dispatcher's save_settings, whose write runs on the disk
//            strand while the UI thread goes on answering.
// The drive is slowed by the writer's test hook: every rename waits DELAY_MS
// first. A stand-in page thread sends, ROUNDS times, one save_settings and,
// while it runs, CALLS list_tasks calls spaced SPACING_MS apart, each timed
// from the moment it is sent to the moment its answer runs on the UI thread;
// it waits for the save's answer before the next round.
// Reported per way: the median, 95th percentile and largest wait of a
// list_tasks call, and the ratio of the two ways' medians and 95th
// percentiles.
//
// usage: save_latency_bench [ROUNDS] [DELAY_MS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "commands.hpp"
#include "dispatch.hpp"
#include "state.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 5;
constexpr auto kSpacing = std::chrono::milliseconds(2);
std::atomic<int> delay_ms = 20;

void slow_rename(const fs::path&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
}

// The command table with save_settings as it ran before the disk strand: its
// body waits for the write on the calling (UI) thread.
std::vector<Command> table_saving_on_ui() {
  std::vector<Command> table(command_table().begin(), command_table().end());
  for (auto& command : table) {
    if (command.name != "save_settings") continue;
    command = {"save_settings", Mode::sync,
               [](const Json& args) -> std::expected<Bound, std::string> {
                 auto settings = read_as<AppSettings>(args.at("settings"));
                 if (!settings) return std::unexpected(std::string("bad settings"));
                 return Bound{SyncBody([settings = *settings](App& app) -> Result {
                   if (auto saved = save_settings(*app.state, settings); !saved)
                     return std::unexpected(saved.error());
                   return Json(nullptr);
                 })};
               }};
  }
  return table;
}

struct Figures {
  double median_ms = 0, p95_ms = 0, max_ms = 0;
};

Figures measure(std::span<const Command> table, int rounds) {
  bench::TempHome home;
  asio::io_context ui;
  auto ui_work = asio::make_work_guard(ui);
  Runtime runtime{2};
  Shell shell;
  shell.post_to_ui = [&ui](std::function<void()> job) { asio::post(ui, std::move(job)); };
  shell.emit = [](std::string_view, const Json&) {};
  App app = make_app(std::move(shell), runtime, home.path / "data");
  AppSettings settings = app.state->settings.copy();

  std::mutex mutex;
  std::vector<double> waits;
  std::thread page([&] {
    for (int round = 0; round < rounds; ++round) {
      settings.theme = round % 2 ? "dark" : "light";
      std::promise<void> saved;
      auto save_answered = saved.get_future();
      asio::post(ui, [&, args = Json{{"settings", encode(settings)}}] {
        dispatch(app, table, "save_settings", args, [&](Outcome) { saved.set_value(); });
      });
      std::vector<std::future<void>> answers;
      for (int call = 0; call < kCalls; ++call) {
        std::this_thread::sleep_for(kSpacing);
        auto answered = std::make_shared<std::promise<void>>();
        answers.push_back(answered->get_future());
        const auto sent = Clock::now();
        asio::post(ui, [&, sent, answered] {
          dispatch(app, table, "list_tasks", Json::object(), [&, sent, answered](Outcome) {
            std::chrono::duration<double, std::milli> waited = Clock::now() - sent;
            std::lock_guard lock(mutex);
            waits.push_back(waited.count());
            answered->set_value();
          });
        });
      }
      for (auto& answer : answers) answer.wait();
      save_answered.wait();
    }
    asio::post(ui, [&] { ui_work.reset(); });
  });
  ui.run();
  page.join();
  runtime.stop();

  std::sort(waits.begin(), waits.end());
  auto at = [&](double share) {
    return waits[std::min(waits.size() - 1, static_cast<std::size_t>(share * waits.size()))];
  };
  return {at(0.5), at(0.95), waits.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  if (argc > 2) delay_ms = std::atoi(argv[2]);
  before_rename_hook = &slow_rename;
  const auto on_ui_table = table_saving_on_ui();
  const Figures on_ui = measure(on_ui_table, rounds);
  const Figures strand = measure(command_table(), rounds);
  fmt::print("list_tasks while save_settings runs, {} rounds of {} calls, every write +{} ms\n",
             rounds, kCalls, delay_ms.load());
  for (auto [name, f] : {std::pair{"on_ui", on_ui}, std::pair{"strand", strand}})
    fmt::print("{:<7} median {:8.3f} ms  p95 {:8.3f} ms  max {:8.3f} ms\n", name, f.median_ms,
               f.p95_ms, f.max_ms);
  fmt::print("ratio on_ui/strand: median {:.1f}x  p95 {:.1f}x\n",
             on_ui.median_ms / strand.median_ms, on_ui.p95_ms / strand.p95_ms);
  return 0;
}
