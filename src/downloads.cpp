#include "downloads.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <spdlog/spdlog.h>
#include <uuid/uuid.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_semaphore.hpp"
#include "guarded.hpp"
#include "hand_off.hpp"
#include "helpers.hpp"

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
  // parsed.output_path is left out on purpose: a title can forge such a line.
  // The task's output_path comes only from the run's private channel.
}

std::optional<TaskStatus> next_status(TaskStatus from, TaskEvent event) {
  using S = TaskStatus;
  using E = TaskEvent;
  struct Row {
    S from;
    E event;
    S to;
  };
  // The last three rows: the job had already collected a successful child
  // when the cancel came, so the finished download wins; and the job of a
  // cancelled task ends, whether or not its child ever ran.
  static constexpr Row kTable[] = {{S::pending, E::cannot_start, S::failed},
                                   {S::pending, E::started, S::running},
                                   {S::pending, E::cancel, S::cancelled},
                                   {S::running, E::postprocessing, S::postprocessing},
                                   {S::running, E::succeeded, S::completed},
                                   {S::running, E::ended, S::failed},
                                   {S::running, E::cancel, S::cancelled},
                                   {S::postprocessing, E::succeeded, S::completed},
                                   {S::postprocessing, E::ended, S::failed},
                                   {S::postprocessing, E::cancel, S::cancelled},
                                   {S::cancelled, E::succeeded, S::completed},
                                   {S::cancelled, E::ended, S::cancelled},
                                   {S::cancelled, E::cannot_start, S::cancelled}};
  for (const Row& row : kTable)
    if (row.from == from && row.event == event) return row.to;
  return std::nullopt;
}

namespace {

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

}  // namespace

// What the owner shares with every detached job it starts: the records of
// the tasks, the running children, the limiter and the hooks. The owner and
// each job hold it, so it lives until the later of the owner and its last job.
struct SharedDownloads {
  // A job's place in the queue of its limiter, so that a cancel can take it out.
  struct Queued {
    std::shared_ptr<Semaphore> slots;
    Semaphore::Ticket ticket;
  };
  // Tasks and tickets share one mutex, so that a cancel and a job's own look
  // at the status cannot pass each other.
  struct Records {
    std::map<std::string, DownloadTask> tasks;
    std::map<std::string, Queued> queued;
    // Every task's request, kept for the life of the run so that an ended
    // task can be started again exactly as it was asked for.
    std::map<std::string, DownloadRequest> requests;
    // Task ids in the order they were added: the queue file's order.
    std::vector<std::string> order;
    // Set when the application quits; see Downloads::freeze.
    bool frozen = false;
    // Ended tasks whose history item is not on the drive yet. The queue file
    // keeps them meanwhile: a crash then brings the download back rather than
    // losing it.
    std::set<std::string> unrecorded;
  };

  Downloads::Hooks hooks;
  Guarded<Records> records;
  // Output lines are taken on each job's reading thread, which the runtime's
  // stop does not reach; see Downloads::hush. `speaking` counts the lines
  // being taken, so that hush can wait for them.
  std::atomic<bool> hushed{false};
  std::atomic<int> speaking{0};

  // Runs `take` unless the downloads have been hushed. Both sides use
  // sequentially consistent order: a line either sees the hush, or hush sees
  // it counted and waits for it.
  template <class Take>
  void while_heard(Take take) {
    speaking.fetch_add(1);
    if (!hushed.load()) take();
    if (speaking.fetch_sub(1) == 1) speaking.notify_all();
  }
  // A one-permit semaphore serves as the async lock of `children`.
  std::shared_ptr<Semaphore> children_lock = std::make_shared<Semaphore>(1);
  std::map<std::string, std::shared_ptr<Child>> children;
  Guarded<std::shared_ptr<Semaphore>> slots;

  // The only writer of a task's status. Every final status is stamped with
  // the time, and a completed download stands at 100 %.
  bool advance(DownloadTask& task, TaskEvent event) const {
    auto to = next_status(task.status, event);
    if (!to) return false;
    task.status = *to;
    if (is_final(*to)) task.finished_at = hooks.now();
    if (*to == TaskStatus::completed) task.progress = 100.0;
    return true;
  }

  void send(const ProgressUpdate& update) const {
    if (hooks.emit) hooks.emit("download://progress", encode(update));
  }

  void queue_changed() const {
    if (hooks.queue_changed) hooks.queue_changed();
  }

  // Hands the ended task's history item over without waiting for the drive.
  // A `held` task (the caller put it in `unrecorded` under the same lock as
  // its end) leaves the queue file once the item is written; one that had
  // already left it, as a cancelled task has, is not held back.
  static void record(const std::shared_ptr<SharedDownloads>& self, const DownloadTask& task,
                     const DownloadRequest& request, bool held) {
    self->hooks.record(history_item(task, request), [self, id = task.id, held] {
      if (!held) return false;
      self->records.with([&](Records& r) { r.unrecorded.erase(id); });
      return true;
    });
  }

  // After the task's last event, so the page has it before the desktop hears.
  void tell_end(const DownloadTask& task, const DownloadRequest& request) const {
    if (!hooks.ended) return;
    hooks.ended({.task_id = task.id,
                 .title = request.title.value_or(request.url),
                 .outcome = task.status,
                 .error = task.status == TaskStatus::failed ? task.error.value_or("") : ""});
  }
};

namespace {

asio::awaitable<Permit> lock_children(std::shared_ptr<Semaphore> lock) {
  co_await lock->async_acquire(asio::as_tuple(use_awaitable));
  co_return Permit(std::move(lock));
}

// The job's last step: the end state, the finished file's path when yt-dlp
// reported one, the history item and the last event. Nothing here waits for
// the drive: the history item is written after the last event, the next
// queued download starts meanwhile, and the queue file holds the task until
// its item is written.
void finish(const std::shared_ptr<SharedDownloads>& downloads, const std::string& id,
            const DownloadRequest& request, TaskEvent event, std::optional<std::string> error,
            std::optional<std::string> output_path = {}) {
  bool was_unfinished = false, recording = false;
  auto record =
      downloads->records.with([&](SharedDownloads::Records& r) -> std::optional<DownloadTask> {
        auto it = r.tasks.find(id);
        if (it == r.tasks.end()) return std::nullopt;
        was_unfinished = !is_final(it->second.status);
        // At quit the children are killed to end the run, not the downloads:
        // those tasks stay unfinished, so the queue file keeps them and the next
        // start carries on. Only a download that really completed still counts.
        if (r.frozen && was_unfinished && event != TaskEvent::succeeded) return std::nullopt;
        if (!downloads->advance(it->second, event)) return std::nullopt;
        if (it->second.status == TaskStatus::failed) it->second.error = std::move(error);
        if (output_path) it->second.output_path = std::move(output_path);
        // A task that failed before its child started leaves no history item.
        const bool began =
            event != TaskEvent::cannot_start || it->second.status != TaskStatus::failed;
        recording = began && downloads->hooks.record;
        if (recording && was_unfinished) r.unrecorded.insert(id);
        return it->second;
      });
  if (!record) return;
  // History first: the page reloads the history when it sees the last event,
  // and must find the item there.
  if (recording)
    SharedDownloads::record(downloads, *record, request, was_unfinished);
  else if (was_unfinished)
    downloads->queue_changed();
  downloads->send(progress_update(*record, record->error));
  downloads->tell_end(*record, request);
}

// One standard-output line: its values go into the task, then one event.
void take_line(SharedDownloads& downloads, const std::string& id, std::string_view line) {
  auto parsed = ytdlp::parse_progress_line(line);
  auto update =
      downloads.records.with([&](SharedDownloads::Records& r) -> std::optional<ProgressUpdate> {
        auto it = r.tasks.find(id);
        if (it == r.tasks.end()) return std::nullopt;
        apply_progress(it->second, parsed);
        if (parsed.postprocessing) downloads.advance(it->second, TaskEvent::postprocessing);
        return progress_update(it->second, std::string(line));
      });
  if (update) downloads.send(*update);
}

std::string failure_text(const std::vector<std::string>& error_lines, std::string_view url,
                         ytdlp::RuntimeState runtime) {
  std::string joined;
  for (const auto& line : error_lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (trim_ascii(joined).empty()) return "下载失败，请检查链接或网络";
  return ytdlp::humanize_error(joined, url, runtime);
}

// The private channel of one run through which yt-dlp names the finished
// file: a folder only this user can enter (mkdtemp makes it 0700), the file
// yt-dlp appends to there, and the run's random token. The folder goes when
// the job ends.
class RunChannel {
 public:
  RunChannel() : nonce_(ytdlp::new_run_nonce()) {
    std::string pattern = (base_folder() / "tessaro-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      spdlog::error("no private folder for a download: {}", std::strerror(errno));
      return;
    }
    folder_ = pattern;
  }
  ~RunChannel() { remove(); }
  RunChannel(const RunChannel&) = delete;
  RunChannel& operator=(const RunChannel&) = delete;

  // Nothing without a folder: the download then runs and ends without a
  // reported path, as one whose page holds no media file would.
  std::vector<std::string> args() const {
    if (folder_.empty()) return {};
    return ytdlp::final_path_args(nonce_, file());
  }
  // The last path below `output_dir` that the run reported; the folder goes
  // at once, before the task's last event tells anyone the run has ended.
  std::optional<std::string> take_final_path(const std::string& output_dir) {
    if (folder_.empty()) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(file(), ec);
    std::string text(ec ? 0 : std::min<std::uintmax_t>(size, kMaxBytes), '\0');
    {
      std::ifstream in(file(), std::ios::binary);
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
    remove();
    return ytdlp::final_path(text, nonce_, output_dir);
  }

 private:
  // A playlist of thousands of entries still fits many times over.
  static constexpr std::size_t kMaxBytes = 4 << 20;

  // yt-dlp reads the file's name as an output template, which expands "%"
  // fields and "$" variables; a temporary folder whose name holds anything
  // but plain characters is passed over for /tmp.
  static fs::path base_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    const std::string text = base.string();
    const bool plain = !ec && !text.empty() && std::ranges::all_of(text, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
             c == '-';
    });
    return plain ? base : fs::path("/tmp");
  }
  fs::path file() const { return folder_ / "final-path"; }
  void remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    folder_.clear();
  }

  std::string nonce_;
  fs::path folder_;
};

// Starts yt-dlp for the task; the error is the task's failure message.
std::expected<std::shared_ptr<Child>, std::string> start_child(
    const asio::any_io_executor& ex, const DownloadRequest& request, const AppSettings& settings,
    const std::vector<std::string>& run_options) {
  auto program = ytdlp::find_binary("yt-dlp", settings.ytdlp_path);
  if (!program) return std::unexpected(std::string("未找到 yt-dlp"));
  std::optional<std::string> ffmpeg_dir;
  if (auto ffmpeg = ytdlp::find_binary("ffmpeg", settings.ffmpeg_path);
      ffmpeg && ffmpeg->has_parent_path())
    ffmpeg_dir = ffmpeg->parent_path().string();
  SpawnOptions options{.program = *program,
                       .args = ytdlp::build_args(request, settings, run_options, ffmpeg_dir),
                       .path_env = ytdlp::enriched_path(),
                       .env = ytdlp::proxy_environment(ytdlp::chosen_proxy(request, settings)),
                       .inherit_stdin = true};
  auto child = spawn(ex, options);
  if (!child) {
    spdlog::error("yt-dlp did not start: {}", child.error());
    return std::unexpected(std::string("启动 yt-dlp 子进程失败"));
  }
  return std::move(*child);
}

asio::awaitable<void> run_job(std::shared_ptr<SharedDownloads> downloads, std::string id,
                              DownloadRequest request, AppSettings settings,
                              std::shared_ptr<Semaphore> slots) {
  // A task cancelled before it got a permit never starts: it leaves the queue
  // at once instead of waiting its turn only to stop.
  const auto ticket = Semaphore::new_ticket();
  auto pending = [&](const SharedDownloads::Records& r) {
    auto it = r.tasks.find(id);
    return it != r.tasks.end() && it->second.status == TaskStatus::pending;
  };
  bool go = downloads->records.with([&](SharedDownloads::Records& r) {
    if (!pending(r)) return false;
    r.queued[id] = {slots, ticket};
    return true;
  });
  Permit permit;
  if (go) {
    auto [ec] = co_await slots->async_acquire(ticket, asio::as_tuple(use_awaitable));
    const bool granted = !ec;
    if (granted) permit = Permit(slots);
    go = downloads->records.with([&](SharedDownloads::Records& r) {
      r.queued.erase(id);
      return granted && pending(r) && !r.frozen;
    });
  }
  if (!go) {
    finish(downloads, id, request, TaskEvent::ended, std::nullopt);
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  RunChannel channel;
  std::vector<std::string> run_options = channel.args();
  // The runtime's option goes with this run's own options, after the site's.
  // Whether one was found is kept for the failure's explanation: downloads
  // run with --no-warnings, so yt-dlp never says that it lacked one.
  ytdlp::RuntimeState runtime_state = ytdlp::RuntimeState::unknown;
  if (auto program = ytdlp::find_binary("yt-dlp", settings.ytdlp_path)) {
    std::optional<JsRuntime> found =
        co_await ytdlp::find_runtime_with(downloads->hooks.find_runtime);
    runtime_state = found ? ytdlp::RuntimeState::found : ytdlp::RuntimeState::missing;
    auto runtime = co_await ytdlp::js_runtime_options(*program, std::move(found));
    run_options.insert(run_options.end(), runtime.begin(), runtime.end());
  }
  auto child = start_child(executor, request, settings, run_options);
  if (!child) {
    finish(downloads, id, request, TaskEvent::cannot_start, child.error());
    co_return;
  }
  ytdlp::Readers readers = ytdlp::make_reader(**child);
  std::optional<ProgressUpdate> started;
  {
    auto guard = co_await lock_children(downloads->children_lock);
    started =
        downloads->records.with([&](SharedDownloads::Records& r) -> std::optional<ProgressUpdate> {
          auto it = r.tasks.find(id);
          if (it == r.tasks.end() || !downloads->advance(it->second, TaskEvent::started)) return {};
          return progress_update(it->second, "开始下载");
        });
    // A cancel that came while the child was starting found nothing to kill;
    // it has marked the task by now, so the child is stopped here instead.
    if (!started) kill_group(**child);
    downloads->children[id] = std::move(*child);
  }
  if (started) downloads->send(*started);

  // Both streams are read to their end, so the child never blocks on a full
  // pipe, on the reading's own thread; the error lines are this frame's again
  // once the reading has completed.
  std::vector<std::string> error_lines;
  // Made outside the co_await: g++ 12 destroys a temporary that owns
  // something (this action's copies of the pointer and the id) twice when
  // it is built inside a co_await expression.
  auto reading = ytdlp::read_apart(
      std::move(readers),
      [downloads, id](std::string_view line) {
        downloads->while_heard([&] { take_line(*downloads, id, line); });
      },
      [&error_lines](std::string_view line) { error_lines.emplace_back(line); });
  co_await std::move(reading);

  bool succeeded = false;
  {
    auto guard = co_await lock_children(downloads->children_lock);
    // Gone when a cancel took it: then the child counts as not collected.
    if (auto it = downloads->children.find(id); it != downloads->children.end()) {
      auto mine = std::move(it->second);
      downloads->children.erase(it);
      // From here on a cancel finds no child to kill and waits for this one
      // to be collected; the line tells when that moment has come.
      spdlog::debug("download {} collects its child", id);
      ExitStatus status = co_await wait_exit(std::move(mine));
      succeeded = status.success();
    }
  }
  // Read once the child has ended, whichever way: a playlist that failed
  // half-way has still finished some files.
  auto output_path = channel.take_final_path(request.output_dir);
  if (succeeded)
    finish(downloads, id, request, TaskEvent::succeeded, std::nullopt, std::move(output_path));
  else
    finish(downloads, id, request, TaskEvent::ended,
           failure_text(error_lines, request.url, runtime_state), std::move(output_path));
}

asio::awaitable<void> cancel_task(std::shared_ptr<SharedDownloads> downloads, std::string id) {
  auto guard = co_await lock_children(downloads->children_lock);
  if (auto it = downloads->children.find(id); it != downloads->children.end()) {
    auto child = std::move(it->second);
    downloads->children.erase(it);
    // The whole group: yt-dlp and the ffmpeg it may have started.
    kill_group(*child);
    co_await wait_exit(std::move(child));
  }
  bool ended = downloads->records.with([&](SharedDownloads::Records& r) {
    bool changed = false;
    if (auto it = r.tasks.find(id); it != r.tasks.end())
      changed = !is_final(it->second.status) && downloads->advance(it->second, TaskEvent::cancel);
    if (auto q = r.queued.find(id); q != r.queued.end()) {
      q->second.slots->abandon(q->second.ticket);
      r.queued.erase(q);
    }
    return changed;
  });
  // A cancelled task must not come back at the next start.
  if (ended) downloads->queue_changed();
}

// Adds a task and its request to the records, last in the queue file's order.
void append_task(SharedDownloads& downloads, DownloadTask task, DownloadRequest request) {
  downloads.records.with([&](SharedDownloads::Records& r) {
    std::string id = task.id;
    r.order.push_back(id);
    r.requests.emplace(id, std::move(request));
    r.tasks.emplace(std::move(id), std::move(task));
  });
}

// Records a task with its request and starts its detached job.
void add_task(const std::shared_ptr<SharedDownloads>& downloads,
              const asio::any_io_executor& executor, DownloadTask task, DownloadRequest request,
              AppSettings settings) {
  std::string id = task.id;
  append_task(*downloads, std::move(task), request);
  asio::co_spawn(
      executor,
      run_job(downloads, id, std::move(request), std::move(settings), downloads->slots.copy()),
      [id](std::exception_ptr error) {
        log_escaped(error, "download job " + id + " ended with an exception");
      });
}

}  // namespace

Downloads::Downloads(Hooks hooks, std::size_t limit)
    : shared_(std::make_shared<SharedDownloads>()) {
  shared_->hooks = std::move(hooks);
  if (!shared_->hooks.now) shared_->hooks.now = unix_now;
  shared_->slots.value = std::make_shared<Semaphore>(limit);
}

namespace {

// Records a new pending task for `request`, created at `created_at`, and
// starts its job; the caller writes the queue.
std::string add_new_task(const std::shared_ptr<SharedDownloads>& downloads,
                         const asio::any_io_executor& executor, DownloadRequest request,
                         AppSettings settings, std::int64_t created_at) {
  DownloadTask task{.id = new_task_id(),
                    .url = request.url,
                    .title = request.title.value_or(request.url),
                    .thumbnail = request.thumbnail,
                    .status = TaskStatus::pending,
                    .created_at = created_at};
  std::string id = task.id;
  add_task(downloads, executor, std::move(task), std::move(request), std::move(settings));
  return id;
}

}  // namespace

std::string Downloads::start(const asio::any_io_executor& executor, DownloadRequest request,
                             AppSettings settings) {
  std::string id = add_new_task(shared_, executor, std::move(request), std::move(settings),
                                shared_->hooks.now());
  shared_->queue_changed();
  return id;
}

std::vector<std::string> Downloads::start_all(const asio::any_io_executor& executor,
                                              std::vector<DownloadRequest> requests,
                                              AppSettings settings) {
  std::vector<std::string> ids;
  ids.reserve(requests.size());
  // One creation time for the whole batch: the task list orders by it, and a
  // batch that straddled a second would otherwise show its later entries
  // above its first ones.
  const std::int64_t created_at = shared_->hooks.now();
  for (auto& request : requests)
    ids.push_back(add_new_task(shared_, executor, std::move(request), settings, created_at));
  if (!ids.empty()) shared_->queue_changed();
  return ids;
}

void Downloads::restore(const asio::any_io_executor& executor, QueuedTask entry,
                        AppSettings settings, std::optional<std::string> failure) {
  DownloadTask task{.id = entry.id,
                    .url = entry.request.url,
                    .title = entry.title,
                    .thumbnail = entry.request.thumbnail,
                    .status = TaskStatus::pending,
                    .created_at = entry.created_at};
  if (!failure) {
    add_task(shared_, executor, std::move(task), std::move(entry.request), std::move(settings));
    return;
  }
  // Like any task that failed once it had begun: an end state, a history
  // item and a last event. The history item is the one trace that outlives
  // this run, since the queue file will no longer name the task.
  shared_->advance(task, TaskEvent::started);
  shared_->advance(task, TaskEvent::ended);
  task.error = std::move(failure);
  append_task(*shared_, task, entry.request);
  if (shared_->hooks.record) {
    shared_->records.with([&](SharedDownloads::Records& r) { r.unrecorded.insert(task.id); });
    SharedDownloads::record(shared_, task, entry.request, /*held=*/true);
  }
  shared_->send(progress_update(task, task.error));
  shared_->tell_end(task, entry.request);
}

std::optional<Downloads::Origin> Downloads::origin(const std::string& task_id) const {
  return shared_->records.with([&](const SharedDownloads::Records& r) -> std::optional<Origin> {
    auto task = r.tasks.find(task_id);
    auto request = r.requests.find(task_id);
    if (task == r.tasks.end() || request == r.requests.end()) return std::nullopt;
    return Origin{task->second.status, request->second};
  });
}

std::vector<QueuedTask> Downloads::unfinished() const {
  return shared_->records.with([&](const SharedDownloads::Records& r) {
    std::vector<QueuedTask> entries;
    for (const auto& id : r.order) {
      auto task = r.tasks.find(id);
      auto request = r.requests.find(id);
      if (task == r.tasks.end() || request == r.requests.end()) continue;
      if (is_final(task->second.status) && !r.unrecorded.contains(id)) continue;
      entries.push_back({.id = id,
                         .title = task->second.title,
                         .created_at = task->second.created_at,
                         .request = request->second});
    }
    return entries;
  });
}

bool Downloads::any_unfinished() const {
  return shared_->records.with([](const SharedDownloads::Records& r) {
    return std::ranges::any_of(r.tasks,
                               [](const auto& entry) { return !is_final(entry.second.status); });
  });
}

void Downloads::hush() {
  shared_->hushed.store(true);
  for (int n; (n = shared_->speaking.load()) != 0;) shared_->speaking.wait(n);
}

void Downloads::freeze() {
  shared_->records.with([](SharedDownloads::Records& r) { r.frozen = true; });
}

asio::awaitable<void> Downloads::cancel(std::string task_id) {
  return cancel_task(shared_, std::move(task_id));
}

Downloads::Snapshot Downloads::snapshot() const {
  Snapshot snapshot;
  shared_->records.with([&](const SharedDownloads::Records& r) {
    // In the order the tasks were added, so that the entries of one batch,
    // which share their creation time, keep the order of their list.
    snapshot.tasks.reserve(r.order.size());
    for (const auto& id : r.order)
      if (auto task = r.tasks.find(id); task != r.tasks.end())
        snapshot.tasks.push_back(task->second);
  });
  snapshot.limit = shared_->slots.copy()->capacity();
  return snapshot;
}

void Downloads::set_limit(std::size_t permits) {
  auto fresh = std::make_shared<Semaphore>(permits);
  shared_->slots.with([&](auto& current) { current = std::move(fresh); });
}

}  // namespace tessaro
