// Blocking work handed to a thread of its own: the coroutine's value and
// exceptions come back through it, the worker thread stays free meanwhile,
// and a coroutine destroyed while it waits stops and joins its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "hand_off.hpp"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

// A hang guard only: every wait below ends as soon as its side effect is there.
constexpr auto kHang = 60s;

TEST(OnBlockingThread, AnswersTheWorksValueWhileTheWorkerRunsOtherJobs) {
  asio::io_context io;
  std::promise<void> other_ran;
  auto other = other_ran.get_future().share();
  // The work blocks until a job posted to the same single worker has run,
  // which it can only do if the work does not hold that worker.
  auto answer = asio::co_spawn(io, on_blocking_thread([other](std::stop_token) {
                                 if (other.wait_for(kHang) != std::future_status::ready)
                                   throw std::runtime_error("the worker was held");
                                 return std::string("写好了");
                               }),
                               asio::use_future);
  asio::post(io, [&] { other_ran.set_value(); });
  std::jthread worker([&] { io.run(); });
  ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(answer.get(), "写好了");
}

TEST(OnBlockingThread, ThrowsWhatTheWorkThrew) {
  asio::io_context io;
  // Caught inside the runtime, not carried out through a std::future: the
  // exception's reference count lives in the uninstrumented C++ runtime, so a
  // thread sanitizer sees the future's last owner free it as a race with the
  // reader here.
  auto caught = asio::co_spawn(
      io,
      []() -> asio::awaitable<std::string> {
        try {
          co_await on_blocking_thread(
              [](std::stop_token) -> int { throw std::runtime_error("磁盘已满"); });
        } catch (const std::runtime_error& e) {
          co_return e.what();
        }
        co_return "no exception came back";
      },
      asio::use_future);
  std::jthread worker([&] { io.run(); });
  ASSERT_EQ(caught.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(caught.get(), "磁盘已满");
}

TEST(OnBlockingThread, AWaiterDestroyedWhileWaitingStopsAndJoinsItsThread) {
  std::promise<void> started;
  std::atomic<bool> saw_stop = false;
  {
    asio::io_context io;
    asio::co_spawn(io, on_blocking_thread([&](std::stop_token stop) {
                     started.set_value();
                     std::mutex m;
                     std::condition_variable_any cv;
                     std::unique_lock lock(m);
                     // Waits for nothing but the request to stop.
                     cv.wait(lock, stop, [] { return false; });
                     saw_stop = stop.stop_requested();
                     return 0;
                   }),
                   asio::detached);
    std::jthread worker([&] { io.run(); });
    ASSERT_EQ(started.get_future().wait_for(kHang), std::future_status::ready);
    io.stop();
    worker.join();
    // Destroying the context destroys the waiting coroutine, and with it the
    // thread: by the time this block ends the work has seen the stop.
  }
  EXPECT_TRUE(saw_stop);
}

// A value that says when its moved-from husk goes: the sending end moves the
// work's answer on and drops the husk only once the send has returned.
struct SentMark {
  std::atomic<bool>* sent = nullptr;
  bool moved = false;
  SentMark() = default;  // the channel's payload starts empty
  explicit SentMark(std::atomic<bool>* flag) : sent(flag) {}
  SentMark(SentMark&& other) noexcept : sent(other.sent) { other.moved = true; }
  ~SentMark() {
    if (!moved || !sent) return;
    sent->store(true);
    sent->notify_all();
  }
};

// On quit a worker may finish just as the runtime's context goes: a
// download's pipes close because its yt-dlp was stopped. The context's
// shutdown takes every waiting coroutine out of its channel first and
// destroys them one by one after; an answer sent in between must not reach
// its channel as if its coroutine still waited there.
TEST(OnBlockingThread, AnAnswerSentWhileTheContextShutsDownIsDropped) {
  std::latch started(2);
  std::atomic<bool> may_answer = false, sent = false;
  auto wait_for_stop = [](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
  };
  {
    asio::io_context io;
    // Answers once allowed; its wait is destroyed second, being the older.
    asio::co_spawn(io, on_blocking_thread([&](std::stop_token) {
                     started.count_down();
                     may_answer.wait(false);
                     return SentMark(&sent);
                   }),
                   asio::detached);
    // Destroyed first: its thread, stopped, lets the other answer and waits
    // until that answer has been sent.
    asio::co_spawn(io, on_blocking_thread([&](std::stop_token stop) {
                     started.count_down();
                     wait_for_stop(stop);
                     may_answer = true;
                     may_answer.notify_all();
                     sent.wait(false);
                     return 0;
                   }),
                   asio::detached);
    std::jthread worker([&] { io.run(); });
    started.wait();
    io.stop();
    worker.join();
  }
  EXPECT_TRUE(sent);
}

TEST(LogEscaped, AnswersWhatTheExceptionSays) {
  EXPECT_EQ(log_escaped(std::make_exception_ptr(std::runtime_error("坏了")), "test"), "坏了");
  EXPECT_EQ(log_escaped(std::make_exception_ptr(42), "test"), "unknown exception");
  EXPECT_EQ(log_escaped(nullptr, "test"), "");
}

}  // namespace
}  // namespace tessaro
