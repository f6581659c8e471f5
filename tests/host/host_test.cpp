// The host against a fake engine: when a download's end becomes a desktop
// notice, and the life of a run from the folder lock to the ordered quit.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.hpp"
#include "instance.hpp"
#include "state.hpp"
#include "test_support.hpp"

namespace tessaro {

// Defined beside the notices' own tests, in this executable too.
void PrintTo(const DesktopNotice& n, std::ostream* os);

namespace {

// An engine with no window system: the interface thread is the test's own,
// posted jobs and timers wait in queues until the test runs them, and every
// request to the desktop is written down.
struct FakeEngine {
  bool focused = false;
  std::deque<std::function<void()>> posted;
  std::vector<std::function<void()>> timers;  // empty when cancelled or run
  std::vector<DesktopNotice> shown;
  int withdrawn = 0;
  std::function<void()> gained;

  host::Engine engine() {
    host::Engine e;
    e.shell.post_to_ui = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
    e.shell.emit = [](std::string_view, const Json&) {};
    e.show_notice = [this](const DesktopNotice& n) { shown.push_back(n); };
    e.withdraw_notice = [this] { ++withdrawn; };
    e.focused = [this] { return focused; };
    e.on_focus = [this](std::function<void()> f) { gained = std::move(f); };
    e.after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      EXPECT_EQ(delay, kNoticeBatch);
      std::size_t at = timers.size();
      timers.push_back(std::move(job));
      return std::function<void()>([this, at] { timers[at] = nullptr; });
    };
    return e;
  }
  void run_posted() {
    while (!posted.empty()) {
      auto job = std::move(posted.front());
      posted.pop_front();
      job();
    }
  }
  // Fires every timer still armed; answers how many there were.
  int fire_timers() {
    int fired = 0;
    for (auto& t : timers)
      if (auto job = std::exchange(t, nullptr)) {
        job();
        ++fired;
      }
    return fired;
  }
  int armed() const {
    int n = 0;
    for (const auto& t : timers) n += t ? 1 : 0;
    return n;
  }
};

DownloadEnded ended(std::string id, TaskStatus outcome, std::string error = "") {
  return {std::move(id), "clip", outcome, std::move(error)};
}

// Each end, with the window focused or not, through the hook's sink as the
// core calls it: what the desktop is shown once the batch closes.
TEST(HostNotices, WhichEndsReachTheDesktop) {
  struct Case {
    bool focused;
    DownloadEnded end;
    std::vector<DesktopNotice> shown;
  };
  const std::vector<Case> cases = {
      {false, ended("a", TaskStatus::completed), {{"clip", "下载完成"}}},
      {false, ended("a", TaskStatus::failed, "网络错误\n请检查代理"), {{"clip", "网络错误"}}},
      {false, ended("a", TaskStatus::failed), {{"clip", "下载失败"}}},
      {false, ended("a", TaskStatus::cancelled), {}},
      {true, ended("a", TaskStatus::completed), {}},
      {true, ended("a", TaskStatus::failed, "网络错误"), {}},
      {true, ended("a", TaskStatus::cancelled), {}},
  };
  for (const auto& c : cases) {
    FakeEngine fake;
    fake.focused = c.focused;
    host::Engine engine = fake.engine();
    auto desk = std::make_shared<host::NoticeDesk>(engine);
    auto sink = host::end_sink(engine, desk);
    sink(c.end);
    // Nothing happens off the interface thread.
    EXPECT_EQ(fake.armed(), 0);
    fake.run_posted();
    EXPECT_EQ(fake.armed(), c.shown.empty() ? 0 : 1) << c.focused << " " << c.end.error;
    fake.fire_timers();
    EXPECT_EQ(fake.shown, c.shown) << c.focused << " " << c.end.error;
    EXPECT_EQ(fake.withdrawn, 0);
  }
}

// The focus coming back: before the batch closes it calls the timer off and
// nothing is shown; after, the notice on show is withdrawn, once.
TEST(HostNotices, TheFocusCallsOffOrWithdraws) {
  FakeEngine fake;
  host::Engine engine = fake.engine();
  host::NoticeDesk desk(engine);

  desk.download_ended(ended("a", TaskStatus::completed));
  desk.download_ended(ended("b", TaskStatus::failed, "x"));
  EXPECT_EQ(fake.armed(), 1);
  desk.window_focused();
  EXPECT_EQ(fake.armed(), 0);
  EXPECT_EQ(fake.withdrawn, 0);
  EXPECT_TRUE(fake.shown.empty());

  desk.download_ended(ended("c", TaskStatus::completed));
  EXPECT_EQ(fake.fire_timers(), 1);
  ASSERT_EQ(fake.shown.size(), 1u);
  desk.window_focused();
  desk.window_focused();
  EXPECT_EQ(fake.withdrawn, 1);
}

// A sink whose desk has gone (the run ended) drops the end.
TEST(HostNotices, AnEndAfterTheRunIsDropped) {
  FakeEngine fake;
  host::Engine engine = fake.engine();
  auto desk = std::make_shared<host::NoticeDesk>(engine);
  auto sink = host::end_sink(engine, desk);
  sink(ended("a", TaskStatus::completed));
  desk.reset();
  fake.run_posted();
  EXPECT_TRUE(fake.timers.empty());
}

// The run's steps in their order, the application there for the engine from
// attach on, the folder held for the whole loop, and the notice desk wired
// to the engine's focus.
TEST(HostRun, OneRunFromLockToQuit) {
  test::TempHome home;
  Runtime runtime(1);
  FakeEngine fake;
  std::vector<std::string> steps;
  App* attached = nullptr;
  int status = host::run(runtime, [&]() -> std::expected<host::Engine, std::string> {
    steps.push_back("build");
    host::Engine engine = fake.engine();
    engine.attach = [&](App& app) {
      steps.push_back("attach");
      attached = &app;
      EXPECT_TRUE(app.state);
      EXPECT_EQ(app.io, &runtime.io);
    };
    engine.run = [&] {
      steps.push_back("run");
      // The folder is this run's: a second program on it is turned away
      // before it builds anything.
      Runtime other(1);
      bool built = false;
      EXPECT_EQ(host::run(other,
                          [&]() -> std::expected<host::Engine, std::string> {
                            built = true;
                            return std::unexpected(std::string("unreachable"));
                          }),
                1);
      EXPECT_FALSE(built);
      // The host listens for the focus.
      ASSERT_TRUE(fake.gained);
      fake.gained();
    };
    engine.close = [&] { steps.push_back("close"); };
    return engine;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"build", "attach", "run", "close"}));
  EXPECT_NE(attached, nullptr);
  // The runtime was stopped in the quit: its workers have been joined.
  EXPECT_TRUE(runtime.io.stopped());
  EXPECT_TRUE(std::ranges::none_of(runtime.workers, [](auto& t) { return t.joinable(); }));
  // And the folder is free again.
  EXPECT_TRUE(lock_data_dir(data_dir()));
}

TEST(HostRun, AFrontEndThatCannotBuildEndsTheRunWithStatusOne) {
  test::TempHome home;
  Runtime runtime(1);
  int status = host::run(runtime, []() -> std::expected<host::Engine, std::string> {
    return std::unexpected(std::string("无法监听"));
  });
  EXPECT_EQ(status, 1);
  // Nothing held the folder past the failure.
  EXPECT_TRUE(lock_data_dir(data_dir()));
}

}  // namespace
}  // namespace tessaro
