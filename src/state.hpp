// The one shared backend state and the files it survives restarts in: the
// settings, the history and the queue of unfinished downloads.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloads.hpp"
#include "types.hpp"

namespace tessaro {

// A value and the mutex that guards it. Callers hold the lock only for
// in-memory copies and changes, never across a file write, a wait or an event.
template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex);
    return std::forward<F>(f)(value);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex);
    return std::forward<F>(f)(value);
  }
  T copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

// How far a save goes before it counts as done. Only `flushed` survives a
// power cut; `unflushed` is there so the benchmark can show what flushing
// costs, and the application never uses it.
enum class Durability { flushed, unflushed };

// 1 when the setting is 0, otherwise the setting capped at 16.
std::size_t effective_download_limit(std::uint32_t max_concurrent);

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

  // Saves of one file never interleave: each save holds its file's lock from
  // taking the copy to the rename, so the newest copy is also the last write.
  std::mutex settings_file;
  std::mutex history_file;
  std::mutex queue_file;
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
};

// Where the files live: the platform's application-data folder joined with
// "TessaroDownloader", or ".tessaro" when there is none.
std::filesystem::path data_dir();
// The same decision from explicit inputs (each may be null), for tests.
std::filesystem::path data_dir_from(const char* xdg_data_home, const char* home);

// Builds the state at start-up; never fails, every problem gives a default.
std::shared_ptr<AppState> make_app_state(EventSink emit, const std::filesystem::path& dir);

std::expected<void, std::string> save_settings(AppState& state);
std::expected<void, std::string> save_history(AppState& state);
// Writes the unfinished downloads, in order, to the queue file.
std::expected<void, std::string> save_queue(AppState& state);
void push_history(AppState& state, HistoryItem item);

// Writes through "<name>.tmp" (made afresh, readable by its owner only) and a
// rename, so a reader never sees half a file, and flushes the data before the
// rename and the folder after it, so a power cut leaves the old file or the
// new one, whole. On failure the old file is untouched (unless only the last
// flush of the folder failed, when the new one is in place but may not
// survive a power cut) and "<name>.tmp" is gone.
std::expected<void, std::string> atomic_write(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              Durability durability = Durability::flushed);

// Ends the run when the application quits: the unfinished downloads are
// written to the queue file and kept there, then every running child's
// process group is killed. Neither shell has anything to save after this.
void stop_children(AppState& state);

inline constexpr std::size_t kHistoryCap = 500;

}  // namespace tessaro
