// The one shared backend state and the files it survives restarts in: the
// settings, the history and the queue of unfinished downloads.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "async_semaphore.hpp"
#include "downloads.hpp"
#include "guarded.hpp"
#include "types.hpp"

namespace tessaro {

// How far a save goes before it counts as done. Only `flushed` survives a
// power cut; `unflushed` is there so the benchmark can show what flushing
// costs, and the application never uses it.
enum class Durability { flushed, unflushed };

// 1 when the setting is 0, otherwise the setting capped at 16.
std::size_t effective_download_limit(std::uint32_t max_concurrent);

// What the last check for a newer yt-dlp learned, as the file
// "tool_check.json" in the data folder keeps it across starts: when it ran
// (nothing: never, or the file could not be trusted) and the newest release
// it found (nothing: none found).
struct ToolCheck {
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> ytdlp_latest;
  bool operator==(const ToolCheck&) const = default;
};

// The outside world that keeping the tools current reaches: the release
// service, the installer, the runtime search and the clock. The application
// uses the real ones; tests put stand-ins here before anything runs.
struct ToolHooks {
  std::function<asio::awaitable<std::optional<std::string>>(std::optional<std::string> proxy)>
      latest_version;
  std::function<asio::awaitable<std::expected<std::string, std::string>>(
      ytdlp::InstallProgress on_progress, std::optional<std::string> proxy)>
      install;
  ytdlp::RuntimeFinder find_runtime;
  std::function<std::int64_t()> now;
};

// The probes and cookie tests under way, and the automatic update's wait for
// a moment when nothing uses yt-dlp. The waiter is woken by abandoning its
// ticket, which works whether or not it has begun to wait yet, so no wake-up
// is lost between its look at the counts and its wait.
struct Activity {
  std::mutex mutex;
  std::size_t in_flight = 0;
  bool stopping = false;
  std::shared_ptr<Semaphore> gate;
  Semaphore::Ticket ticket = 0;
};

// The one thread every file of the data folder is written on. Saves reach it
// in the order they were asked for and run one at a time, so the interface
// thread and the download workers never wait on the drive themselves, and a
// later save of a file never lands before an earlier one. Going away, it
// finishes every save already asked for.
class DiskStrand {
 public:
  DiskStrand() = default;
  ~DiskStrand() { pool_.join(); }
  DiskStrand(const DiskStrand&) = delete;
  DiskStrand& operator=(const DiskStrand&) = delete;

  void post(std::function<void()> job);
  bool running_here() { return pool_.get_executor().running_in_this_thread(); }

 private:
  asio::thread_pool pool_{1};
};

// The files of the data folder that saves write.
enum class StoredFile { settings, history, queue, tool_check };

struct AppState {
  EventSink emit;  // sends an event to every listener of the page
  std::filesystem::path settings_path;
  std::filesystem::path history_path;
  // The downloads that had not ended when the application last stopped.
  std::filesystem::path queue_path;

  // Every download's task, queue ticket, child and the limiter.
  Downloads downloads{{}, 1};
  Guarded<std::vector<HistoryItem>> history;
  Guarded<AppSettings> settings;

  // What is known of the newest yt-dlp release, and its file.
  std::filesystem::path tool_check_path;
  Guarded<ToolCheck> tool_check;
  ToolHooks tools;
  Activity activity;
  // Set while an automatic update waits or runs, so that only one does.
  std::atomic<bool> updating = false;
  // What the queue file held at start-up, until resume_queue starts it.
  std::vector<QueuedTask> queued_at_start;
  // Set when the file was there at start-up but could not be read; the first
  // save then keeps it as "<name>.bak" before replacing it.
  bool settings_unreadable = false;
  bool history_unreadable = false;
  // Set by the first save of the run, which takes the rights of group and
  // others from the data folder and its files.
  std::atomic<bool> data_made_private = false;
  Durability durability = Durability::flushed;
  // Last, so that it goes first: its saves still read the members above.
  DiskStrand disk;
};

// Where the files live: the platform's application-data folder joined with
// "TessaroDownloader", or ".tessaro" when there is none.
std::filesystem::path data_dir();
// The same decision from explicit inputs (each may be null), for tests.
std::filesystem::path data_dir_from(const char* xdg_data_home, const char* home);

// Builds the state at start-up; never fails, every problem gives a default.
// `ended` hears each download's end (Downloads::Hooks::ended).
std::shared_ptr<AppState> make_app_state(EventSink emit, const std::filesystem::path& dir,
                                         EndSink ended = {});

// A save takes its copy of the value under the value's lock, on the disk
// strand when its turn comes, and writes it with no lock held. Since the
// copy is taken at the turn, the last save of a file always writes the
// newest value.
using Saved = std::function<void(std::expected<void, std::string>)>;
// Queues a save of `file`; `done` runs on the disk strand once it is on the
// drive (or failed), in the order the saves were asked for.
void save_then(AppState& state, StoredFile file, Saved done);
// Queues a save of `file` and waits for it. Not for the interface thread.
std::expected<void, std::string> save_now(AppState& state, StoredFile file);

// Each writes its file through save_now. save_settings also puts the saved
// download limit in force.
std::expected<void, std::string> save_settings(AppState& state);
std::expected<void, std::string> save_history(AppState& state);
// Writes the unfinished downloads, in order, to the queue file.
std::expected<void, std::string> save_queue(AppState& state);
// Puts `item` first in the history (at most kHistoryCap kept) and writes the
// file: push_history waits for the drive, push_history_then returns at once
// and calls `kept` on the disk strand once the write is done or has failed,
// writing the queue file after it when `kept` answers true.
void push_history(AppState& state, HistoryItem item);
void push_history_then(AppState& state, HistoryItem item, std::function<bool()> kept);
// Writes the unfinished downloads and wakes the automatic update's wait for a
// quiet moment; a failed write is logged.
void write_queue(AppState& state);

// What the check file's text says. The file is as hostile as any outside
// text: anything that is not the expected object (not JSON, a wrong kind, a
// version that is not a yt-dlp date, a time after `now`) reads as never
// checked.
ToolCheck read_tool_check(std::string_view text, std::int64_t now);
// Writes what is known of the newest release to the check file.
std::expected<void, std::string> save_tool_check(AppState& state);

// Writes through "<name>.tmp" (made afresh, readable by its owner only) and a
// rename, so a reader never sees half a file, and flushes the data before the
// rename and the folder after it, so a power cut leaves the old file or the
// new one, whole. On failure the old file is untouched (unless only the last
// flush of the folder failed, when the new one is in place but may not
// survive a power cut) and "<name>.tmp" is gone.
std::expected<void, std::string> atomic_write(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              Durability durability = Durability::flushed);

// For tests and benchmarks only: when set, atomic_write calls it with the
// file's path after the temporary file is written and before the rename, so
// a test can hold a save back or slow every save down. The application never
// sets it.
using BeforeRenameHook = void (*)(const std::filesystem::path& path);
extern std::atomic<BeforeRenameHook> before_rename_hook;

// Ends the run when the application quits: the unfinished downloads are
// written to the queue file and kept there, then every running child's
// process group is killed. Neither shell has anything to save after this.
void stop_children(AppState& state);

inline constexpr std::size_t kHistoryCap = 500;

// Counts one probe or cookie test for as long as it lives, and wakes the
// automatic update's wait when it ends.
class InFlight {
 public:
  explicit InFlight(AppState& state);
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  AppState& state_;
};
// Wakes whoever waits for yt-dlp to be unused, so that it looks again.
void wake_idle_waiter(AppState& state);

}  // namespace tessaro
