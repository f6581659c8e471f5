// The one shared backend state and the two files it survives restarts in.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/system_executor.hpp>

#include "process.hpp"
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
// one that has been waiting. A waiter can be abandoned by its ticket, so a
// download cancelled while queued leaves the queue at once.
class Semaphore {
 public:
  using Ticket = std::uint64_t;

  explicit Semaphore(std::size_t permits) : capacity_(permits), available_(permits) {}

  static Ticket new_ticket();
  std::size_t capacity() const { return capacity_; }
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

  // Completes with success once a permit has been handed over, or with
  // operation_aborted when the ticket was abandoned.
  template <class Token>
  auto async_acquire(Ticket ticket, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, ticket](auto handler) {
          std::unique_lock lock(mutex_);
          asio::any_io_executor executor = asio::get_associated_executor(handler, fallback_);
          Waiter waiter{ticket, std::move(executor), std::move(handler)};
          if (abandoned_.erase(ticket) > 0) {
            lock.unlock();
            complete(std::move(waiter), asio::error::operation_aborted);
          } else if (available_ > 0 && waiters_.empty()) {
            --available_;
            lock.unlock();
            complete(std::move(waiter), {});
          } else {
            waiters_.push_back(std::move(waiter));
          }
        },
        token);
  }
  template <class Token>
  auto async_acquire(Token&& token) {
    return async_acquire(new_ticket(), std::forward<Token>(token));
  }

  // Ends the wait of `ticket`: at once when it is queued, or as soon as it
  // starts waiting when it has not yet.
  void abandon(Ticket ticket);
  void release();

 private:
  struct Waiter {
    Ticket ticket;
    asio::any_io_executor executor;
    asio::any_completion_handler<void(boost::system::error_code)> handler;
  };
  static void complete(Waiter waiter, boost::system::error_code ec);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  std::set<Ticket> abandoned_;
  asio::system_executor fallback_;
};

// Holds one permit and gives it back on every path out of a scope.
struct Permit {
  std::shared_ptr<Semaphore> slots;
  Permit() = default;
  explicit Permit(std::shared_ptr<Semaphore> s) : slots(std::move(s)) {}
  Permit(Permit&& other) noexcept : slots(std::move(other.slots)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      if (slots) slots->release();
      slots = std::move(other.slots);
    }
    return *this;
  }
  ~Permit() {
    if (slots) slots->release();
  }
};

// 1 when the setting is 0, otherwise the setting capped at 16.
std::size_t effective_download_limit(std::uint32_t max_concurrent);

using EventSink = std::function<void(std::string_view name, const Json& payload)>;

struct AppState {
  EventSink emit;  // sends an event to every listener of the page
  std::filesystem::path settings_path;
  std::filesystem::path history_path;

  Guarded<std::map<std::string, DownloadTask>> tasks;
  // Jobs waiting for a download permit, by task id; guarded by tasks.mutex so
  // that a cancel and a job's own status check cannot pass each other.
  struct Queued {
    std::shared_ptr<Semaphore> slots;
    Semaphore::Ticket ticket;
  };
  std::map<std::string, Queued> queued;
  // Running download children by task id. An async mutex (a one-permit
  // semaphore) guards it, because its holder may wait for a child to exit.
  Semaphore processes_lock{1};
  std::map<std::string, std::unique_ptr<Child>> processes;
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
