#include "downloads.hpp"

#include <algorithm>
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
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_semaphore.hpp"
#include "commands.hpp"
#include "hand_off.hpp"
#include "helpers.hpp"
#include "names.hpp"
#include "state.hpp"
#include "url.hpp"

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

struct DownloadsBook {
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
  };

  Downloads::Hooks hooks;
  Guarded<Records> records;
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

using Book = DownloadsBook;

asio::awaitable<Permit> lock_children(std::shared_ptr<Semaphore> lock) {
  co_await lock->async_acquire(asio::as_tuple(use_awaitable));
  co_return Permit(std::move(lock));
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

// The job's last step: the end state, the finished file's path when yt-dlp
// reported one, the history item and the last event.
void finish(Book& book, const std::string& id, const DownloadRequest& request, TaskEvent event,
            std::optional<std::string> error, std::optional<std::string> output_path = {}) {
  bool was_unfinished = false;
  auto record = book.records.with([&](Book::Records& r) -> std::optional<DownloadTask> {
    auto it = r.tasks.find(id);
    if (it == r.tasks.end()) return std::nullopt;
    was_unfinished = !is_final(it->second.status);
    // At quit the children are killed to end the run, not the downloads:
    // those tasks stay unfinished, so the queue file keeps them and the next
    // start carries on. Only a download that really completed still counts.
    if (r.frozen && was_unfinished && event != TaskEvent::succeeded) return std::nullopt;
    if (!book.advance(it->second, event)) return std::nullopt;
    if (it->second.status == TaskStatus::failed) it->second.error = std::move(error);
    if (output_path) it->second.output_path = std::move(output_path);
    return it->second;
  });
  if (!record) return;
  // A task that failed before its child started leaves no history item.
  // History first: the page reloads the history when it sees the last event,
  // and must find the item there.
  const bool began = event != TaskEvent::cannot_start || record->status != TaskStatus::failed;
  if (began && book.hooks.record) book.hooks.record(history_item(*record, request));
  if (was_unfinished) book.queue_changed();
  book.send(progress_update(*record, record->error));
  book.tell_end(*record, request);
}

// One standard-output line: its values go into the task, then one event.
void take_line(Book& book, const std::string& id, std::string_view line) {
  auto parsed = ytdlp::parse_progress_line(line);
  auto update = book.records.with([&](Book::Records& r) -> std::optional<ProgressUpdate> {
    auto it = r.tasks.find(id);
    if (it == r.tasks.end()) return std::nullopt;
    apply_progress(it->second, parsed);
    if (parsed.postprocessing) book.advance(it->second, TaskEvent::postprocessing);
    return progress_update(it->second, std::string(line));
  });
  if (update) book.send(*update);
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

asio::awaitable<void> run_job(std::shared_ptr<Book> book, std::string id, DownloadRequest request,
                              AppSettings settings, std::shared_ptr<Semaphore> slots) {
  // A task cancelled before it got a permit never starts: it leaves the queue
  // at once instead of waiting its turn only to stop.
  const auto ticket = Semaphore::new_ticket();
  auto pending = [&](const Book::Records& r) {
    auto it = r.tasks.find(id);
    return it != r.tasks.end() && it->second.status == TaskStatus::pending;
  };
  bool go = book->records.with([&](Book::Records& r) {
    if (!pending(r)) return false;
    r.queued[id] = {slots, ticket};
    return true;
  });
  Permit permit;
  if (go) {
    auto [ec] = co_await slots->async_acquire(ticket, asio::as_tuple(use_awaitable));
    const bool granted = !ec;
    if (granted) permit = Permit(slots);
    go = book->records.with([&](Book::Records& r) {
      r.queued.erase(id);
      return granted && pending(r) && !r.frozen;
    });
  }
  if (!go) {
    finish(*book, id, request, TaskEvent::ended, std::nullopt);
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
    std::optional<JsRuntime> found = co_await ytdlp::find_runtime_with(book->hooks.find_runtime);
    runtime_state = found ? ytdlp::RuntimeState::found : ytdlp::RuntimeState::missing;
    auto runtime = co_await ytdlp::js_runtime_options(*program, std::move(found));
    run_options.insert(run_options.end(), runtime.begin(), runtime.end());
  }
  auto child = start_child(executor, request, settings, run_options);
  if (!child) {
    finish(*book, id, request, TaskEvent::cannot_start, child.error());
    co_return;
  }
  ytdlp::Readers readers = ytdlp::make_reader(**child);
  std::optional<ProgressUpdate> started;
  {
    auto guard = co_await lock_children(book->children_lock);
    started = book->records.with([&](Book::Records& r) -> std::optional<ProgressUpdate> {
      auto it = r.tasks.find(id);
      if (it == r.tasks.end() || !book->advance(it->second, TaskEvent::started)) return {};
      return progress_update(it->second, "开始下载");
    });
    // A cancel that came while the child was starting found nothing to kill;
    // it has marked the task by now, so the child is stopped here instead.
    if (!started) kill_group(**child);
    book->children[id] = std::move(*child);
  }
  if (started) book->send(*started);

  std::vector<std::string> error_lines;
  {
    using namespace asio::experimental::awaitable_operators;
    // Both streams are read to their end, so the child never blocks on a full
    // pipe. The spawner pipes both unless told otherwise.
    co_await (ytdlp::read_lines(std::move(*readers.out),
                                [&](std::string_view line) { take_line(*book, id, line); }) &&
              ytdlp::read_lines(std::move(*readers.err),
                                [&](std::string_view line) { error_lines.emplace_back(line); }));
  }

  bool succeeded = false;
  {
    auto guard = co_await lock_children(book->children_lock);
    // Gone when a cancel took it: then the child counts as not collected.
    if (auto it = book->children.find(id); it != book->children.end()) {
      auto mine = std::move(it->second);
      book->children.erase(it);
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
    finish(*book, id, request, TaskEvent::succeeded, std::nullopt, std::move(output_path));
  else
    finish(*book, id, request, TaskEvent::ended,
           failure_text(error_lines, request.url, runtime_state), std::move(output_path));
}

asio::awaitable<void> cancel_task(std::shared_ptr<Book> book, std::string id) {
  auto guard = co_await lock_children(book->children_lock);
  if (auto it = book->children.find(id); it != book->children.end()) {
    auto child = std::move(it->second);
    book->children.erase(it);
    // The whole group: yt-dlp and the ffmpeg it may have started.
    kill_group(*child);
    co_await wait_exit(std::move(child));
  }
  bool ended = book->records.with([&](Book::Records& r) {
    bool changed = false;
    if (auto it = r.tasks.find(id); it != r.tasks.end())
      changed = !is_final(it->second.status) && book->advance(it->second, TaskEvent::cancel);
    if (auto q = r.queued.find(id); q != r.queued.end()) {
      q->second.slots->abandon(q->second.ticket);
      r.queued.erase(q);
    }
    return changed;
  });
  // A cancelled task must not come back at the next start.
  if (ended) book->queue_changed();
}

// Enters a task and its request in the books, last in the queue file's order.
void remember(Book& book, DownloadTask task, DownloadRequest request) {
  book.records.with([&](Book::Records& r) {
    std::string id = task.id;
    r.order.push_back(id);
    r.requests.emplace(id, std::move(request));
    r.tasks.emplace(std::move(id), std::move(task));
  });
}

// Records a task with its request and starts its detached job.
void add_task(const std::shared_ptr<Book>& book, const asio::any_io_executor& executor,
              DownloadTask task, DownloadRequest request, AppSettings settings) {
  std::string id = task.id;
  remember(*book, std::move(task), request);
  asio::co_spawn(executor,
                 run_job(book, id, std::move(request), std::move(settings), book->slots.copy()),
                 [id](std::exception_ptr error) {
                   log_escaped(error, "download job " + id + " ended with an exception");
                 });
}

}  // namespace

Downloads::Downloads(Hooks hooks, std::size_t limit) : book_(std::make_shared<Book>()) {
  book_->hooks = std::move(hooks);
  if (!book_->hooks.now) book_->hooks.now = unix_now;
  book_->slots.value = std::make_shared<Semaphore>(limit);
}

namespace {

// Records a new pending task for `request`, created at `created_at`, and
// starts its job; the caller writes the queue.
std::string add_new_task(const std::shared_ptr<Book>& book, const asio::any_io_executor& executor,
                         DownloadRequest request, AppSettings settings, std::int64_t created_at) {
  DownloadTask task{.id = new_task_id(),
                    .url = request.url,
                    .title = request.title.value_or(request.url),
                    .thumbnail = request.thumbnail,
                    .status = TaskStatus::pending,
                    .created_at = created_at};
  std::string id = task.id;
  add_task(book, executor, std::move(task), std::move(request), std::move(settings));
  return id;
}

}  // namespace

std::string Downloads::start(const asio::any_io_executor& executor, DownloadRequest request,
                             AppSettings settings) {
  std::string id =
      add_new_task(book_, executor, std::move(request), std::move(settings), book_->hooks.now());
  book_->queue_changed();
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
  const std::int64_t created_at = book_->hooks.now();
  for (auto& request : requests)
    ids.push_back(add_new_task(book_, executor, std::move(request), settings, created_at));
  if (!ids.empty()) book_->queue_changed();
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
    add_task(book_, executor, std::move(task), std::move(entry.request), std::move(settings));
    return;
  }
  // Like any task that failed once it had begun: an end state, a history
  // item and a last event. The history item is the one trace that outlives
  // this run, since the queue file will no longer name the task.
  book_->advance(task, TaskEvent::started);
  book_->advance(task, TaskEvent::ended);
  task.error = std::move(failure);
  remember(*book_, task, entry.request);
  if (book_->hooks.record) book_->hooks.record(history_item(task, entry.request));
  book_->send(progress_update(task, task.error));
  book_->tell_end(task, entry.request);
}

std::optional<Downloads::Origin> Downloads::origin(const std::string& task_id) const {
  return book_->records.with([&](const Book::Records& r) -> std::optional<Origin> {
    auto task = r.tasks.find(task_id);
    auto request = r.requests.find(task_id);
    if (task == r.tasks.end() || request == r.requests.end()) return std::nullopt;
    return Origin{task->second.status, request->second};
  });
}

std::vector<QueuedTask> Downloads::unfinished() const {
  return book_->records.with([&](const Book::Records& r) {
    std::vector<QueuedTask> entries;
    for (const auto& id : r.order) {
      auto task = r.tasks.find(id);
      auto request = r.requests.find(id);
      if (task == r.tasks.end() || request == r.requests.end() || is_final(task->second.status))
        continue;
      entries.push_back({.id = id,
                         .title = task->second.title,
                         .created_at = task->second.created_at,
                         .request = request->second});
    }
    return entries;
  });
}

bool Downloads::any_unfinished() const {
  return book_->records.with([](const Book::Records& r) {
    return std::ranges::any_of(r.tasks,
                               [](const auto& entry) { return !is_final(entry.second.status); });
  });
}

void Downloads::freeze() {
  book_->records.with([](Book::Records& r) { r.frozen = true; });
}

asio::awaitable<void> Downloads::cancel(std::string task_id) {
  return cancel_task(book_, std::move(task_id));
}

Downloads::Snapshot Downloads::snapshot() const {
  Snapshot snapshot;
  book_->records.with([&](const Book::Records& r) {
    // In the order the tasks were added, so that the entries of one batch,
    // which share their creation time, keep the order of their list.
    snapshot.tasks.reserve(r.order.size());
    for (const auto& id : r.order)
      if (auto task = r.tasks.find(id); task != r.tasks.end())
        snapshot.tasks.push_back(task->second);
  });
  snapshot.limit = book_->slots.copy()->capacity();
  return snapshot;
}

void Downloads::set_limit(std::size_t permits) {
  auto fresh = std::make_shared<Semaphore>(permits);
  book_->slots.with([&](auto& current) { current = std::move(fresh); });
}

namespace {

// The template a run uses: the request's, or the settings' (which a file
// written by hand or by an older version may hold).
const std::string& effective_template(const DownloadRequest& request, const AppSettings& settings) {
  return request.filename_template ? *request.filename_template : settings.filename_template;
}

// The folder checks every new task passes: the folder is acceptable, the
// file-name template cannot lead out of it, and the folder is there, created
// if need be (only once both are accepted).
std::expected<void, std::string> prepare_folder(const std::string& dir,
                                                std::string_view name_template) {
  if (auto valid = validate_output_dir(dir); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_filename_template(name_template); !valid)
    return std::unexpected(valid.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("无法创建下载目录: " + ec.message());
  return {};
}

}  // namespace

namespace {

// Every check a new task passes before it is recorded, in the order that
// matters: the address before anything else, so a refused address leaves no
// folder, task or child. A request of a list gets the list's folder below
// its own: the base folder passes the checks as any other, then the list's
// folder is made below it. The title is cleared once it has been applied, so
// the queue file and a retry, which start from the stored request, do not
// add the folder a second time.
std::expected<void, std::string> admit(DownloadRequest& request, const AppSettings& settings) {
  if (auto address = parse_web_address(request.url); !address)
    return std::unexpected(address.error());
  const std::string_view name_template = effective_template(request, settings);
  if (!request.playlist_title) return prepare_folder(request.output_dir, name_template);
  if (auto base = prepare_folder(request.output_dir, name_template); !base) return base;
  std::string dir = request.output_dir;
  if (!dir.ends_with('/')) dir += '/';
  dir += playlist_folder_name(*request.playlist_title);
  if (auto list = prepare_folder(dir, name_template); !list) return list;
  request.output_dir = std::move(dir);
  request.playlist_title.reset();
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> start_download(
    std::shared_ptr<AppState> state, DownloadRequest request) {
  AppSettings settings = state->settings.copy();
  if (auto admitted = admit(request, settings); !admitted)
    co_return std::unexpected(admitted.error());
  auto executor = co_await asio::this_coro::executor;
  co_return state->downloads.start(executor, std::move(request), std::move(settings));
}

asio::awaitable<std::expected<Json, std::string>> start_downloads(std::shared_ptr<AppState> state,
                                                                  std::vector<Json> requests) {
  Json answers = Json::array();
  if (requests.empty()) co_return answers;
  AppSettings settings = state->settings.copy();
  std::vector<DownloadRequest> admitted;
  // For each item: the index of its task among the admitted, or its refusal.
  std::vector<std::variant<std::size_t, std::string>> outcomes;
  outcomes.reserve(requests.size());
  for (const Json& item : requests) {
    auto request = read_as<DownloadRequest>(item);
    if (!request) {
      outcomes.emplace_back("请求无效: " + request.error());
    } else if (auto checked = admit(*request, settings); !checked) {
      outcomes.emplace_back(checked.error());
    } else {
      outcomes.emplace_back(admitted.size());
      admitted.push_back(std::move(*request));
    }
  }
  // The jobs of a batch join the limiter's line in the batch's order only if
  // they start one after another; a strand runs them so, as for the queue
  // brought back at start-up.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::vector<std::string> ids =
      state->downloads.start_all(strand, std::move(admitted), std::move(settings));
  for (auto& outcome : outcomes) {
    if (auto* index = std::get_if<std::size_t>(&outcome))
      answers.push_back(std::move(ids[*index]));
    else
      answers.push_back(Json::object({{"error", std::move(std::get<std::string>(outcome))}}));
  }
  co_return answers;
}

namespace {

// The mode a history label names, as mode_label writes it; nothing for a
// label this program does not write.
std::optional<DownloadMode> mode_from_label(std::string_view label) {
  constexpr std::string_view kSeparator = " · ";
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    std::size_t at = label.find(kSeparator, from);
    parts.emplace_back(label.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + kSeparator.size();
  }
  auto filled = [&] {
    return std::ranges::all_of(parts, [](const std::string& p) { return !p.empty(); });
  };
  if (parts[0] == "视频" && parts.size() == 3 && filled()) return VideoMode{parts[1], parts[2]};
  // Audio goes out at yt-dlp's best quality, as the page asks for it.
  if (parts[0] == "音频" && parts.size() == 2 && filled()) return AudioMode{parts[1], "0"};
  // A format selector may itself contain the separator.
  constexpr std::string_view kCustom = "自定义 · ";
  if (label.starts_with(kCustom) && label.size() > kCustom.size())
    return CustomMode{std::string(label.substr(kCustom.size()))};
  return std::nullopt;
}

}  // namespace

DownloadRequest rebuild_request(const HistoryItem& item, const AppSettings& settings) {
  DownloadMode mode = mode_from_label(item.mode).value_or(
      VideoMode{settings.default_quality, settings.default_container});
  // The subtitles the settings ask for now, as the page takes them for a new
  // request.
  return DownloadRequest{.url = item.url,
                         .title = item.title,
                         .thumbnail = item.thumbnail,
                         .mode = std::move(mode),
                         .output_dir = settings.output_dir,
                         .filename_template = settings.filename_template,
                         .subtitles = settings.subtitles.value_or(default_subtitles()),
                         .embed_metadata = settings.embed_metadata,
                         .embed_thumbnail = settings.embed_thumbnail,
                         .write_thumbnail = settings.write_thumbnail,
                         .speed_limit = settings.speed_limit,
                         .proxy = settings.proxy,
                         .cookies_from_browser = settings.cookies_from_browser,
                         .playlist_items = std::nullopt,
                         .extra_args = {}};
}

asio::awaitable<std::expected<std::string, std::string>> retry_download(
    std::shared_ptr<AppState> state, std::string task_id) {
  std::optional<DownloadRequest> request;
  if (auto origin = state->downloads.origin(task_id)) {
    if (!is_final(origin->status)) co_return std::unexpected(std::string("任务仍在进行中"));
    request = std::move(origin->request);
  } else {
    // A row of an earlier run: its request is gone with that run.
    auto item = state->history.with([&](const std::vector<HistoryItem>& list) {
      auto it = std::ranges::find(list, task_id, &HistoryItem::id);
      return it == list.end() ? std::nullopt : std::optional<HistoryItem>(*it);
    });
    if (!item) co_return std::unexpected(std::string("任务不存在"));
    request = rebuild_request(*item, state->settings.copy());
  }
  co_return co_await start_download(std::move(state), std::move(*request));
}

void resume_queue(AppState& state, const asio::any_io_executor& executor) {
  std::vector<QueuedTask> entries = std::exchange(state.queued_at_start, {});
  if (entries.empty()) return;
  AppSettings settings = state.settings.copy();
  // The jobs join the limiter's line in the order of the file only if they
  // start one after another; a strand runs them so.
  auto strand = asio::make_strand(executor);
  std::set<std::string> seen;
  for (auto& entry : entries) {
    // Only a file edited by hand names a task twice; one job per task.
    if (!seen.insert(entry.id).second) continue;
    std::optional<std::string> failure;
    const std::string& dir = entry.request.output_dir;
    // The queue file is as hostile as any outside text: an entry that a
    // start would refuse comes back failed instead of reaching yt-dlp.
    if (auto address = parse_web_address(entry.request.url); !address) {
      failure = address.error();
    } else if (auto valid = validate_output_dir(dir); !valid) {
      failure = valid.error();
    } else if (auto named = validate_filename_template(effective_template(entry.request, settings));
               !named) {
      failure = named.error();
    } else if (std::error_code ec; !fs::is_directory(dir, ec)) {
      // The folder was there when the task began; a folder that has gone
      // since (removed, or a drive no longer mounted) is not made anew behind
      // the user's back. A retry makes it, as any new download does.
      if (!ec)
        ec = std::make_error_code(fs::exists(dir, ec) ? std::errc::not_a_directory
                                                      : std::errc::no_such_file_or_directory);
      failure = "无法创建下载目录: " + ec.message();
    }
    state.downloads.restore(strand, std::move(entry), settings, std::move(failure));
  }
  if (auto saved = save_queue(state); !saved) spdlog::error("queue not saved: {}", saved.error());
}

asio::awaitable<std::expected<void, std::string>> cancel_download(std::shared_ptr<AppState> state,
                                                                  std::string task_id) {
  co_await state->downloads.cancel(std::move(task_id));
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaro
