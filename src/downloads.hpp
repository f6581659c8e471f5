// The life of a download: from the request, through a queued job and a
// running yt-dlp child, to its end state, its last event and its history item.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "types.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {

namespace asio = boost::asio;

// Sends one event to every listener of the page; callable from any thread.
using EventSink = std::function<void(std::string_view name, const Json& payload)>;

// A download that reached its end, as whoever tells the desktop about it needs
// it: no event to decode and no task table to look the title up in.
struct DownloadEnded {
  std::string task_id;
  // The title the download was asked for, or its address when it had none.
  std::string title;
  // completed, failed or cancelled.
  TaskStatus outcome = TaskStatus::completed;
  // The failure's message for the person; empty for any other outcome.
  std::string error;
};
using EndSink = std::function<void(const DownloadEnded& end)>;

// What can happen to a task. Together with the task's status it decides the
// next status; `next_status` is the whole table.
enum class TaskEvent {
  cannot_start,    // the job found no yt-dlp, or could not start it
  started,         // the child runs
  postprocessing,  // an output line says yt-dlp is merging or converting
  succeeded,       // the job collected its child, which exited with code 0
  ended,           // the job ends otherwise (failed, killed, or never started)
  cancel,          // cancel_download
};

// The status `event` moves a task in `from` to; nothing when the event leaves
// the task as it is. A final status is final: completed and failed never
// change again, and a cancelled task changes only when the job itself had
// already collected a successful child (a cancel that came too late).
std::optional<TaskStatus> next_status(TaskStatus from, TaskEvent event);

struct SharedDownloads;

// The one owner of every download's life: the task table, the tickets of jobs
// waiting for a permit, the running children and the limiter. Only this type
// writes a task's status, and only along `next_status`.
//
// Locks: the children are guarded by an async lock (its holder may wait for a
// child to exit), the tasks and tickets by one blocking mutex, the limiter
// handle by another. When both are needed, the children's lock comes first;
// nothing takes the children's lock while holding the tasks' mutex.
//
// The limiter: each job keeps the semaphore it was handed when it was started
// and returns its permit there; set_limit installs a new semaphore for the
// jobs that start after it, so for a while two limits apply side by side.
class Downloads {
 public:
  struct Hooks {
    // Receives every "download://progress" event, from any thread.
    EventSink emit;
    // Receives each download's end once, after its last event, from any
    // thread and with no lock held.
    EndSink ended;
    // Receives the history item of a task that ended after its job began,
    // before the task's last event, and `kept` to call once the item is on
    // the drive. Until then the task stays among the unfinished ones, so the
    // queue file never lets go of a download that the history does not hold
    // yet; nothing waits for the drive meanwhile. `kept` lets the task go and
    // answers whether the unfinished tasks changed, so that the queue file is
    // to be written again (the hook's owner writes it, not queue_changed).
    std::function<void(HistoryItem item, std::function<bool()> kept)> record;
    // Seconds since the Unix epoch; tests pass a clock of their own.
    std::function<std::int64_t()> now;
    // Called, from any thread and with no lock held, after a task was added
    // or has ended, so the unfinished tasks can be written down at once.
    std::function<void()> queue_changed;
    // How a job looks for the JavaScript runtime; empty: find_js_runtime.
    ytdlp::RuntimeFinder find_runtime;
  };

  Downloads(Hooks hooks, std::size_t limit);

  // Records a pending task for `request` and starts its detached job on
  // `executor` with the settings snapshot; answers the new task's id.
  std::string start(const asio::any_io_executor& executor, DownloadRequest request,
                    AppSettings settings);
  // Records a pending task for each request, in order, and starts their jobs
  // on `executor` with one settings snapshot; answers the new ids in the
  // requests' order. The queue hook is called once for all of them, so a
  // batch writes the queue file once rather than once per task.
  std::vector<std::string> start_all(const asio::any_io_executor& executor,
                                     std::vector<DownloadRequest> requests, AppSettings settings);
  // Kills the task's child (its whole process group) and completes once it
  // has exited; a task still waiting for a permit leaves the queue at once.
  // A task that has already ended is left as it is.
  asio::awaitable<void> cancel(std::string task_id);
  struct Snapshot {
    std::vector<DownloadTask> tasks;  // in the order they were added
    std::size_t limit = 0;            // permits of the current limiter
  };
  Snapshot snapshot() const;
  // The number of downloads that may run at once, from now on.
  void set_limit(std::size_t permits);

  // Brings back a task of an earlier run under its own id, title and creation
  // time. Without `failure` it is pending and its job starts on `executor`
  // like any other; with one it has failed at once with that message and
  // goes to the history. The queue hook is not called: the caller writes the
  // queue once when every entry is back.
  void restore(const asio::any_io_executor& executor, QueuedTask entry, AppSettings settings,
               std::optional<std::string> failure);
  // The status of a task of this run and the request it was started with;
  // nothing for an id that names no task.
  struct Origin {
    TaskStatus status;
    DownloadRequest request;
  };
  std::optional<Origin> origin(const std::string& task_id) const;
  // The tasks that have not ended, in the order they were added.
  std::vector<QueuedTask> unfinished() const;
  // Whether any task has not ended (waiting for its turn, running or
  // post-processing).
  bool any_unfinished() const;
  // The application is quitting: from now on a task that has not ended stays
  // as it is when its child is killed or its turn comes, so that it is kept
  // in the queue file rather than recorded as failed. A child that exits
  // successfully still completes its task.
  void freeze();
  // The front end is about to go: once this returns, no output line of a
  // running child becomes an event any more. The lines are read on threads
  // of their own, which stopping the runtime does not stop, so the host calls
  // this after the runtime's stop and before the front end's functions that
  // the event hook calls go away.
  void hush();

 private:
  std::shared_ptr<SharedDownloads> shared_;
};

// The event payload for a task's record.
ProgressUpdate progress_update(const DownloadTask& task, std::optional<std::string> message);
// Copies what one output line said into the task; the status is left to the
// owner.
void apply_progress(DownloadTask& task, const ytdlp::ParsedProgress& parsed);
// The history label of a download mode, e.g. "视频 · 1080 · mp4".
std::string mode_label(const DownloadMode& mode);
// A random version-4 UUID, lower-case and hyphenated.
std::string new_task_id();
std::int64_t unix_now();

}  // namespace tessaro
