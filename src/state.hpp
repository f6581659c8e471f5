// The one shared backend state and the two files it survives restarts in.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>

#include "types.hpp"

namespace tessaro {

namespace asio = boost::asio;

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

// A first-come-first-served counting semaphore: permits are handed to waiters
// strictly in the order they asked, so a burst of new downloads cannot starve
// one that has been waiting.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : capacity_(permits), available_(permits) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

  // Completes (with no arguments) once a permit has been handed over.
  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          asio::any_io_executor executor = asio::get_associated_executor(handler, fallback_);
          Waiter waiter{std::move(executor), std::move(handler)};
          if (available_ > 0 && waiters_.empty()) {
            --available_;
            lock.unlock();
            complete(std::move(waiter));
          } else {
            waiters_.push_back(std::move(waiter));
          }
        },
        token);
  }

  void release();

 private:
  struct Waiter {
    asio::any_io_executor executor;
    asio::any_completion_handler<void()> handler;
  };
  static void complete(Waiter waiter);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  asio::system_executor fallback_;
};

// 1 when the setting is 0, otherwise the setting capped at 16.
std::size_t effective_download_limit(std::uint32_t max_concurrent);

using EventSink = std::function<void(std::string_view name, const Json& payload)>;

struct AppState {
  EventSink emit;  // sends an event to every listener of the page
  std::filesystem::path settings_path;
  std::filesystem::path history_path;

  Guarded<std::map<std::string, DownloadTask>> tasks;
  // Running download children by task id, as process-group ids. Every child
  // leads a group of its own, so one signal reaches what it started too.
  Guarded<std::map<std::string, pid_t>> processes;
  Guarded<std::vector<HistoryItem>> history;
  Guarded<AppSettings> settings;
  Guarded<std::shared_ptr<Semaphore>> download_slots;

  // Saves of one file never interleave: each save holds its file's lock from
  // taking the copy to the rename, so the newest copy is also the last write.
  std::mutex settings_file;
  std::mutex history_file;
  // Set when the file was there at start-up but could not be read; the first
  // save then keeps it as "<name>.bak" before replacing it.
  bool settings_unreadable = false;
  bool history_unreadable = false;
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
void push_history(AppState& state, HistoryItem item);

// Writes through "<name>.tmp" and a rename, so a reader never sees half a file.
std::expected<void, std::string> atomic_write(const std::filesystem::path& path,
                                              std::string_view bytes);

// Kills every running child's process group; used when the application quits.
void stop_children(AppState& state);

inline constexpr std::size_t kHistoryCap = 500;

}  // namespace tessaro
