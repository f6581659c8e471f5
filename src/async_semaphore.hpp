// A first-come-first-served counting semaphore for Asio coroutines, and the
// permit that gives one back on every path out of a scope.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

namespace tessaro {

namespace asio = boost::asio;

// Permits are handed to waiters strictly in the order they asked, so a burst
// of new downloads cannot starve one that has been waiting. A waiter can be
// abandoned by its ticket, so a download cancelled while queued leaves the
// queue at once.
class Semaphore {
 public:
  using Ticket = std::uint64_t;

  explicit Semaphore(std::size_t permits) : capacity_(permits), available_(permits) {}

  static Ticket new_ticket() {
    static std::atomic<Ticket> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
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
  void abandon(Ticket ticket) {
    std::unique_lock lock(mutex_);
    auto it = std::ranges::find(waiters_, ticket, &Waiter::ticket);
    if (it == waiters_.end()) {
      abandoned_.insert(ticket);
      return;
    }
    auto waiter = std::move(*it);
    waiters_.erase(it);
    lock.unlock();
    complete(std::move(waiter), asio::error::operation_aborted);
  }

  void release() {
    std::unique_lock lock(mutex_);
    if (!waiters_.empty()) {
      // The permit passes straight to the oldest waiter; it never becomes
      // available in between, where a newcomer could take it.
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      lock.unlock();
      complete(std::move(waiter), {});
      return;
    }
    if (available_ < capacity_) ++available_;
  }

 private:
  struct Waiter {
    Ticket ticket;
    asio::any_io_executor executor;
    asio::any_completion_handler<void(boost::system::error_code)> handler;
  };

  static void complete(Waiter waiter, boost::system::error_code ec) {
    // Never resume the waiter inside release(): its caller may hold locks.
    asio::post(waiter.executor,
               [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t available_;
  // A list, not a deque: a waiter leaves from the middle when its download is
  // cancelled, and a deque would move its neighbours into the gap. Boost
  // 1.81's any_completion_handler cannot be move-assigned (its assignment
  // wraps the handler in itself until the stack runs out), so the waiters
  // must never move once queued.
  std::list<Waiter> waiters_;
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

}  // namespace tessaro
