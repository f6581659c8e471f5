// Handing work to another thread and waiting for its one answer without
// holding a worker thread, and what becomes of an exception that escapes from
// work running where nobody waits for it.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaro {

namespace asio = boost::asio;

// Logs an exception that escaped from work nobody awaits, as
// "<context>: <what it says>", and answers what it says. A null pointer is
// nothing to log and answers an empty text.
std::string log_escaped(std::exception_ptr error, std::string_view context);

namespace hand_off_detail {

// The answer travels with the exception that may have come instead of it; a
// value-initialised one (a null exception) never travels.
template <class T>
using Carried = std::variant<std::exception_ptr, T>;
// Concurrent, because the waiting coroutine and the posted answer may run on
// different threads of the same context.
template <class T>
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Carried<T>)>;

// What the waiting side and the sending end share besides the channel: once
// the waiting coroutine is being destroyed (the runtime shutting down), its
// wait may still sit in the channel while its frame is gone, so from then on
// the sending end must leave the channel alone.
struct Waiter {
  std::mutex mutex;
  bool gone = false;
};

// Set while the waiting coroutine's frame is destroyed, before its wait is.
struct WaiterGone {
  std::shared_ptr<Waiter> waiter;
  ~WaiterGone() {
    std::lock_guard lock(waiter->mutex);
    waiter->gone = true;
  }
};

template <class T>
struct OneShot {
  std::shared_ptr<Channel<T>> channel;
  std::shared_ptr<Waiter> waiter;
  bool sent = false;

  OneShot(std::shared_ptr<Channel<T>> c, std::shared_ptr<Waiter> w)
      : channel(std::move(c)), waiter(std::move(w)) {}
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() {
    std::lock_guard lock(waiter->mutex);
    if (!sent && !waiter->gone)
      asio::post(channel->get_executor(), [channel = channel] { channel->close(); });
  }

  // The channel is touched only on the waiting side's executor. Its context's
  // shutdown takes the waits out of every channel without the channel's lock
  // and leaves the channel expecting a waiter, so a send from this thread at
  // that moment would complete a wait that is no longer there; the context's
  // own threads never run during its shutdown. A post made then is destroyed
  // with the context, unrun.
  void send(Carried<T> answer) {
    // Held across the post, so the waiting side cannot go between the check
    // and the post, which needs its context alive.
    std::lock_guard lock(waiter->mutex);
    if (sent || waiter->gone) return;
    sent = true;
    asio::post(channel->get_executor(), [channel = channel, answer = std::move(answer)]() mutable {
      // The buffer of one keeps the answer even if the receiver is not waiting yet.
      channel->try_send(boost::system::error_code{}, std::move(answer));
    });
  }
};

}  // namespace hand_off_detail

// The sending end of a hand-off, which may be copied into as many callbacks as
// the work passes through. It answers at most once; when the last copy goes
// without having answered (a window gone, a job discarded), the waiting side
// learns that no answer will come instead of waiting for the life of the
// program.
template <class T>
class HandBack {
 public:
  explicit HandBack(std::shared_ptr<hand_off_detail::OneShot<T>> shot) : shot_(std::move(shot)) {}
  void send(T value) const {
    shot_->send(hand_off_detail::Carried<T>(std::in_place_index<1>, std::move(value)));
  }
  void fail(std::exception_ptr error) const {
    shot_->send(hand_off_detail::Carried<T>(std::in_place_index<0>, error));
  }

 private:
  std::shared_ptr<hand_off_detail::OneShot<T>> shot_;
};

// Calls `start` with the sending end and waits for its answer. An exception
// sent through `fail` is thrown here; an answer that can never come is the
// channel's "closed" error. `start` keeps no reference to the sending end's
// shared state, so only the copies it hands on decide when that happens.
template <class T, class Start>
asio::awaitable<std::expected<T, boost::system::error_code>> hand_off(Start start) {
  using namespace hand_off_detail;
  auto channel = std::make_shared<Channel<T>>(co_await asio::this_coro::executor, 1);
  // Destroyed before the channel and before the wait: the sending end then
  // knows that nobody waits any more.
  WaiterGone waiting{std::make_shared<Waiter>()};
  start(HandBack<T>(std::make_shared<OneShot<T>>(channel, waiting.waiter)));
  auto [error, answer] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error);
  if (auto* thrown = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*thrown);
  co_return std::get<1>(std::move(answer));
}

// Runs blocking work on a thread of its own, leaving the worker threads free,
// and answers its result (or throws what it threw). The thread owns the work
// and everything it captured; the coroutine owns the thread, so should the
// coroutine be destroyed first (the runtime shutting down), the thread is
// asked to stop through its stop token and joined.
template <class Work, class T = std::invoke_result_t<Work&, std::stop_token>>
asio::awaitable<T> on_blocking_thread(Work work) {
  std::jthread worker;
  auto answer = co_await hand_off<T>([&](HandBack<T> back) {
    worker = std::jthread(
        [back = std::move(back), work = std::move(work)](std::stop_token stop) mutable {
          try {
            back.send(work(stop));
          } catch (...) {
            back.fail(std::current_exception());
          }
        });
  });
  // The thread holds the sending end until it returns, and it returns only
  // after it has answered, so the channel is never closed unanswered here.
  if (!answer) throw boost::system::system_error(answer.error());
  co_return std::move(*answer);
}

// Awaits `work` on a strand of its own. The awaitable operators (`a && b`,
// `a || b`) start their halves on the awaiting coroutine's executor; on the
// runtime's two threads the halves could then finish at the same moment and
// race inside the operator's own cancellation bookkeeping. On a strand they
// take turns, and everything `work` starts inherits the strand.
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

}  // namespace tessaro
