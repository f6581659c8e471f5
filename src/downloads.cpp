#include "downloads.hpp"

#include <chrono>
#include <cstring>
#include <system_error>

#include <spdlog/spdlog.h>
#include <uuid/uuid.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands.hpp"

namespace tessaro {

namespace fs = std::filesystem;
using asio::use_awaitable;

std::string new_task_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string mode_label(const DownloadMode& mode) {
  if (auto* v = std::get_if<VideoMode>(&mode)) return "视频 · " + v->quality + " · " + v->container;
  if (auto* a = std::get_if<AudioMode>(&mode)) return "音频 · " + a->format;
  return "自定义 · " + std::get<CustomMode>(mode).format_selector;
}

void mutate_task(AppState& state, const std::string& task_id,
                 const std::function<void(DownloadTask&)>& change) {
  state.tasks.with([&](auto& table) {
    if (auto it = table.find(task_id); it != table.end()) change(it->second);
  });
}

void emit_for(AppState& state, const std::string& task_id, std::optional<std::string> message) {
  auto task = state.tasks.with([&](const auto& table) -> std::optional<DownloadTask> {
    auto it = table.find(task_id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
  if (!task || !state.emit) return;
  state.emit("download://progress", encode(progress_update(*task, std::move(message))));
}

ProgressUpdate progress_update(const DownloadTask& task, std::optional<std::string> message) {
  return ProgressUpdate{.task_id = task.id,
                        .percent = task.progress,
                        .speed = task.speed,
                        .eta = task.eta,
                        .size_total = task.size_total,
                        .size_downloaded = task.size_downloaded,
                        .status = task.status,
                        .message = std::move(message)};
}

void apply_progress(DownloadTask& task, const ytdlp::ParsedProgress& parsed) {
  if (parsed.percent) task.progress = *parsed.percent;
  if (parsed.speed) task.speed = parsed.speed;
  if (parsed.eta) task.eta = parsed.eta;
  if (parsed.size_total) task.size_total = parsed.size_total;
  if (parsed.size_downloaded) task.size_downloaded = parsed.size_downloaded;
  if (parsed.output_path) task.output_path = parsed.output_path;
  if (parsed.postprocessing && task.status == TaskStatus::running)
    task.status = TaskStatus::postprocessing;
}

namespace {

// Holds the processes lock (a one-permit semaphore) until it goes out of scope.
struct ProcessesLock {
  Semaphore* lock;
  explicit ProcessesLock(Semaphore& l) : lock(&l) {}
  ProcessesLock(ProcessesLock&& other) noexcept : lock(std::exchange(other.lock, nullptr)) {}
  ProcessesLock& operator=(ProcessesLock&&) = delete;
  ~ProcessesLock() {
    if (lock) lock->release();
  }
};

asio::awaitable<ProcessesLock> lock_processes(AppState& state) {
  co_await state.processes_lock.async_acquire(asio::as_tuple(use_awaitable));
  co_return ProcessesLock(state.processes_lock);
}

HistoryItem history_item(const DownloadTask& task, const DownloadRequest& request) {
  return HistoryItem{.id = task.id,
                     .url = task.url,
                     .title = task.title,
                     .thumbnail = task.thumbnail,
                     .output_path = task.output_path,
                     .status = task.status,
                     .mode = mode_label(request.mode),
                     .created_at = task.created_at,
                     .finished_at = task.finished_at};
}

// Sets the end state, emits the last event and records the history item.
void finish(AppState& state, const std::string& id, const DownloadRequest& request,
            TaskStatus outcome, std::optional<std::string> error) {
  auto record = state.tasks.with([&](auto& table) -> std::optional<DownloadTask> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    DownloadTask& task = it->second;
    task.status = outcome;
    task.finished_at = unix_now();
    if (outcome == TaskStatus::completed) task.progress = 100.0;
    if (error) task.error = error;
    return task;
  });
  if (!record) return;
  // History first: the page reloads the history when it sees the last event,
  // and must find the item there.
  push_history(state, history_item(*record, request));
  emit_for(state, id, record->error);
}

void fail_before_start(AppState& state, const std::string& id, const std::string& message) {
  mutate_task(state, id, [&](DownloadTask& task) {
    task.status = TaskStatus::failed;
    task.error = message;
    task.finished_at = unix_now();
  });
  emit_for(state, id, message);
}

bool is_cancelled(AppState& state, const std::string& id) {
  return state.tasks.with([&](const auto& table) {
    auto it = table.find(id);
    return it != table.end() && it->second.status == TaskStatus::cancelled;
  });
}

// Starts yt-dlp for the task; the error is the task's failure message.
std::expected<std::unique_ptr<Child>, std::string> run_download(const asio::any_io_executor& ex,
                                                                const DownloadRequest& request,
                                                                const AppSettings& settings) {
  auto program = ytdlp::find_binary("yt-dlp", settings.ytdlp_path);
  if (!program) return std::unexpected(std::string("未找到 yt-dlp"));
  SpawnOptions options{.program = *program,
                       .args = ytdlp::build_args(request, settings),
                       .path_env = ytdlp::enriched_path(),
                       .inherit_stdin = true};
  if (auto ffmpeg = ytdlp::find_binary("ffmpeg", settings.ffmpeg_path);
      ffmpeg && ffmpeg->has_parent_path()) {
    options.args.push_back("--ffmpeg-location");
    options.args.push_back(ffmpeg->parent_path().string());
  }
  auto child = spawn(ex, options);
  if (!child) {
    spdlog::error("yt-dlp did not start: {}", child.error());
    return std::unexpected(std::string("启动 yt-dlp 子进程失败"));
  }
  return std::move(*child);
}

// Follows the child to its end and records the outcome.
asio::awaitable<void> monitor_process(std::shared_ptr<AppState> state, std::string id,
                                      const DownloadRequest& request,
                                      std::unique_ptr<Child> child) {
  mutate_task(*state, id, [](DownloadTask& task) { task.status = TaskStatus::running; });
  emit_for(*state, id, "开始下载");
  ytdlp::Readers readers = ytdlp::make_reader(*child);
  {
    auto guard = co_await lock_processes(*state);
    state->processes[id] = std::move(child);
    // A cancel that came while the child was starting found nothing to kill;
    // it has marked the task by now, so the child is stopped here instead.
    if (is_cancelled(*state, id)) kill_group(*state->processes[id]);
  }

  std::vector<std::string> error_lines;
  auto on_out = [&](std::string_view line) {
    auto parsed = ytdlp::parse_progress_line(line);
    mutate_task(*state, id, [&](DownloadTask& task) { apply_progress(task, parsed); });
    emit_for(*state, id, std::string(line));
  };
  auto on_err = [&](std::string_view line) { error_lines.emplace_back(line); };
  {
    using namespace asio::experimental::awaitable_operators;
    // Both streams are read to their end, so the child never blocks on a full pipe.
    auto out = readers.out ? ytdlp::read_lines(*readers.out, on_out)
                           : []() -> asio::awaitable<void> { co_return; }();
    auto err = readers.err ? ytdlp::read_lines(*readers.err, on_err)
                           : []() -> asio::awaitable<void> { co_return; }();
    co_await (std::move(out) && std::move(err));
  }

  bool collected = false, succeeded = false;
  {
    auto guard = co_await lock_processes(*state);
    auto it = state->processes.find(id);
    if (it != state->processes.end()) {
      auto mine = std::move(it->second);
      state->processes.erase(it);
      ExitStatus status = co_await wait_exit(*mine);
      collected = true;
      succeeded = status.success();
    }
  }

  bool cancelled = is_cancelled(*state, id);
  TaskStatus outcome;
  std::optional<std::string> error;
  if (collected && succeeded) {
    outcome = TaskStatus::completed;
  } else if (cancelled) {
    outcome = TaskStatus::cancelled;
  } else {
    outcome = TaskStatus::failed;
    std::string joined;
    for (std::size_t i = 0; i < error_lines.size(); ++i) {
      if (i) joined += '\n';
      joined += error_lines[i];
    }
    bool blank = joined.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    error = blank ? "下载失败，请检查链接或网络" : ytdlp::humanize_error(joined, request.url);
  }
  finish(*state, id, request, outcome, std::move(error));
}

asio::awaitable<void> download_job(std::shared_ptr<AppState> state, std::string id,
                                   DownloadRequest request, AppSettings settings,
                                   std::shared_ptr<Semaphore> slots) {
  // A task cancelled before it got a permit never starts: it leaves the queue
  // at once instead of waiting its turn only to stop.
  auto ticket = Semaphore::new_ticket();
  bool cancelled_early = false;
  {
    std::lock_guard lock(state->tasks.mutex);
    auto it = state->tasks.value.find(id);
    cancelled_early = it != state->tasks.value.end() && it->second.status == TaskStatus::cancelled;
    if (!cancelled_early) state->queued[id] = {slots, ticket};
  }
  Permit permit;
  if (!cancelled_early) {
    auto [ec] = co_await slots->async_acquire(ticket, asio::as_tuple(use_awaitable));
    {
      std::lock_guard lock(state->tasks.mutex);
      state->queued.erase(id);
    }
    if (ec) {
      cancelled_early = true;
    } else {
      permit = Permit(slots);
      cancelled_early = is_cancelled(*state, id);
    }
  }
  if (cancelled_early) {
    finish(*state, id, request, TaskStatus::cancelled, std::nullopt);
    co_return;
  }

  auto child = run_download(co_await asio::this_coro::executor, request, settings);
  if (!child) {
    fail_before_start(*state, id, child.error());
    co_return;
  }
  co_await monitor_process(state, id, request, std::move(*child));
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> start_download(
    std::shared_ptr<AppState> state, DownloadRequest request) {
  if (auto valid = validate_output_dir(request.output_dir); !valid)
    co_return std::unexpected(valid.error());
  std::error_code ec;
  fs::create_directories(request.output_dir, ec);
  if (ec) co_return std::unexpected("无法创建下载目录: " + ec.message());

  AppSettings settings = state->settings.copy();
  DownloadTask task{.id = new_task_id(),
                    .url = request.url,
                    .title = request.title.value_or(request.url),
                    .thumbnail = request.thumbnail,
                    .status = TaskStatus::pending,
                    .created_at = unix_now()};
  std::string id = task.id;
  state->tasks.with([&](auto& table) { table.emplace(id, std::move(task)); });
  auto slots = state->download_slots.copy();
  // Named first: g++ 12 destroys some temporaries twice when they are built
  // inside a coroutine's full expression.
  auto job = download_job(state, id, std::move(request), std::move(settings), std::move(slots));
  auto report = [id](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("download job {} ended with an exception: {}", id, e.what());
    }
  };
  asio::co_spawn(co_await asio::this_coro::executor, std::move(job), std::move(report));
  co_return id;
}

asio::awaitable<std::expected<void, std::string>> cancel_download(std::shared_ptr<AppState> state,
                                                                  std::string task_id) {
  auto guard = co_await lock_processes(*state);
  if (auto it = state->processes.find(task_id); it != state->processes.end()) {
    auto child = std::move(it->second);
    state->processes.erase(it);
    // The whole group: yt-dlp and the ffmpeg it may have started.
    kill_group(*child);
    co_await wait_exit(*child);
  }
  std::lock_guard lock(state->tasks.mutex);
  if (auto it = state->tasks.value.find(task_id); it != state->tasks.value.end()) {
    it->second.status = TaskStatus::cancelled;
    it->second.finished_at = unix_now();
  }
  if (auto q = state->queued.find(task_id); q != state->queued.end())
    q->second.slots->abandon(q->second.ticket);
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaro
