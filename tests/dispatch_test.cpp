/*
 * These tests call commands through dispatch and inspect the reply, the shared AppState and the
 * files on disk. A Harness supplies the app, a worker runtime and an io_context that plays the UI
 * thread. That loop turns only when the test runs it, so replies and events stay queued until the
 * test thread calls run_one() or poll(). Some tests use the real command table, while others add
 * or substitute commands that block or throw, to show how dispatch treats slow and failing bodies.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "downloads_support.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A stand-in UI thread: the test's own io_context, run by the test.
struct Harness {
  test::TempHome home;
  asio::io_context ui;
  // Keeps run_one() waiting for a reply instead of returning when idle.
  asio::executor_work_guard<asio::io_context::executor_type> ui_work{ui.get_executor()};
  // Declared after ui and before app: members are destroyed in reverse order, so app and then the
  // runtime go while ui, the target of their posted jobs, still exists.
  Runtime runtime{2};
  App app;

  Harness() {
    Shell shell;
    // The lambda keeps `this`, so a Harness must stay where it was built. Posting only queues the
    // job; it runs when the test next turns the loop.
    shell.post_to_ui = [this](std::function<void()> job) { asio::post(ui, std::move(job)); };
    shell.emit = [](std::string_view, const Json&) {};
    app = make_app(std::move(shell), runtime, home.path / "d");
  }

  // Dispatches and runs the UI loop until the reply arrives.
  Outcome call(std::span<const Command> table, std::string_view name, const Json& args) {
    return test::call_on_ui(app, ui, table, name, args);
  }
  Outcome call(std::string_view name, const Json& args) {
    return call(command_table(), name, args);
  }
};

// Comparing whole maps catches a missing command, an extra one and a changed mode alike, so a new
// command needs an entry here too.
TEST(Dispatch, TableHoldsEveryCommandWithItsMode) {
  const std::map<std::string_view, Mode> expected = {
      {"check_ytdlp", Mode::async},         {"check_updates", Mode::async},
      {"probe_url", Mode::async},           {"install_ytdlp", Mode::async},
      {"install_deno", Mode::async},        {"start_download", Mode::async},
      {"start_downloads", Mode::async},     {"cancel_download", Mode::async},
      {"retry_download", Mode::async},      {"list_tasks", Mode::sync},
      {"get_history", Mode::sync},          {"clear_history", Mode::async},
      {"delete_history_item", Mode::async}, {"get_settings", Mode::sync},
      {"save_settings", Mode::async},       {"default_download_dir", Mode::sync},
      {"pick_directory", Mode::async},      {"open_file", Mode::sync},
      {"reveal_in_finder", Mode::sync},     {"open_external", Mode::sync},
      {"test_cookies", Mode::async},        {"detect_proxy", Mode::async}};
  std::map<std::string_view, Mode> actual;
  for (const auto& c : command_table()) actual[c.name] = c.mode;
  EXPECT_EQ(actual, expected);
}

TEST(Dispatch, BadCallsAreRefusedBeforeTheBodyRuns) {
  Harness h;
  AppSettings before = h.app.state->settings.copy();
  // One required key is gone, and the theme is changed so that a save that slipped through could
  // show up as a difference from `before`.
  Json lacking = encode(before);
  lacking.erase("language");
  lacking["theme"] = "dark";
  struct Case {
    const char* name;
    Json args;
    FailureKind kind;
    const char* mentions;
  };
  // The cases cover a missing argument, a wrong type, a misspelt key and arguments that are not an
  // object, all refused. A name absent from the table is a different kind, unknown, and lookup is
  // case-sensitive: "Get_Settings" does not find get_settings.
  for (const auto& c : std::vector<Case>{
           {"save_settings", {{"settings", lacking}}, FailureKind::refused, "language"},
           {"save_settings", Json::object(), FailureKind::refused, "settings"},
           {"save_settings", Json::array(), FailureKind::refused, "JSON 对象"},
           {"delete_history_item", {{"id", 3}}, FailureKind::refused, "id"},
           {"start_downloads", Json::object(), FailureKind::refused, "requests"},
           {"start_downloads", {{"requests", Json::object()}}, FailureKind::refused, "requests"},
           {"start_downloads", {{"request", Json::array()}}, FailureKind::refused, "requests"},
           {"delete_history_item", {{"task_id", "x"}}, FailureKind::refused, "id"},
           {"no_such_command", Json::object(), FailureKind::unknown, "no_such_command"},
           {"Get_Settings", Json::object(), FailureKind::unknown, "Get_Settings"},
       }) {
    auto outcome = h.call(c.name, c.args);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.name;
    EXPECT_THAT(outcome.error().message, HasSubstr(c.mentions)) << c.name;
  }
  // A refused call must leave neither a change in memory nor a settings, history or queue file
  // behind.
  EXPECT_EQ(h.app.state->settings.copy(), before);
  EXPECT_FALSE(fs::exists(h.app.state->settings_path));
  EXPECT_FALSE(fs::exists(h.app.state->history_path));
  EXPECT_FALSE(fs::exists(h.app.state->queue_path));
}

// An empty `requests` array is valid, unlike a missing one: the reply is [] and no queue file is
// created.
TEST(Dispatch, EmptyBatchAnswersAnEmptyListAndWritesNothing) {
  Harness h;
  auto outcome = h.call("start_downloads", {{"requests", Json::array()}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, Json::array());
  EXPECT_FALSE(fs::exists(h.app.state->queue_path));
  EXPECT_TRUE(h.app.state->downloads.snapshot().tasks.empty());
}

TEST(Dispatch, GoodCallsAnswerWithJson) {
  Harness h;
  auto settings = h.call("get_settings", Json::object());
  ASSERT_TRUE(settings);
  // Checks that the encoder keeps its own field order. With keys sorted by name, "language" would
  // come before "output_dir".
  EXPECT_EQ(settings->begin().key(), "output_dir");
  (*settings)["theme"] = "dark";
  // Sends the whole object back with one field edited, because a save that lacks a field is
  // refused.
  auto saved = h.call("save_settings", {{"settings", *settings}});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(h.app.state->settings.copy().theme, "dark");
  auto history = h.call("get_history", Json::object());
  ASSERT_TRUE(history);
  EXPECT_EQ(*history, Json::array());
}

TEST(Dispatch, SyncCommandIsAnsweredWhileAnAsyncOneIsBusy) {
  Harness h;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Atomic because the body increments it on a worker thread while the test thread reads it.
  std::atomic<int> slow_bodies = 0;
  std::vector<Command> table(command_table().begin(), command_table().end());
  table.push_back({"slow", Mode::async, [&](const Json&) -> std::expected<Bound, std::string> {
                     return Bound{AsyncBody([&, gate](App&) -> asio::awaitable<Result> {
                       ++slow_bodies;
                       gate.wait();  // holds a worker thread, as a long probe would
                       co_return Json("slow done");
                     })};
                   }});
  std::optional<Outcome> slow;
  dispatch(h.app, table, "slow", Json::object(), [&](Outcome o) { slow = std::move(o); });

  // This call turns the UI loop until its own reply arrives, while the gate is still shut. It
  // would never return if answering it depended on the slow body finishing.
  auto settings = h.call(table, "get_settings", Json::object());
  EXPECT_TRUE(settings);
  EXPECT_FALSE(slow.has_value());

  release.set_value();
  while (!slow) h.ui.run_one();
  ASSERT_TRUE(*slow);
  EXPECT_EQ(**slow, "slow done");
  // Turning the loop for another command must not have started the slow body a second time.
  EXPECT_EQ(slow_bodies, 1);
}

TEST(Dispatch, ASaveOnAStalledDriveDelaysNoOtherCallAndAnswersInOrder) {
  Harness h;
  test::StalledDrive drive("settings.json");
  AppSettings dark = h.app.state->settings.copy();
  dark.theme = "dark";
  AppSettings light = dark;
  light.theme = "light";
  // Gives clear_history something to remove, so the empty list read from the history file at the
  // end is the result of clearing.
  h.app.state->history.with([](auto& list) { list.push_back({.id = "h1", .title = "t"}); });

  std::vector<std::string> answered;
  // Replies run on the test thread as it turns the loop, so `answered` needs no lock, and its
  // order is the order of delivery.
  auto answer_as = [&](std::string label) {
    return [&answered, label](Outcome o) {
      EXPECT_TRUE(o) << label << ": " << o.error().message;
      answered.push_back(label);
    };
  };
  dispatch(h.app, "save_settings", {{"settings", encode(dark)}}, answer_as("dark"));
  // Without this wait the checks below could run before the save had reached the drive, and would
  // prove nothing about a held one.
  drive.wait_until_held();

  // The UI thread is free while the drive holds the save: reads answer, and
  // the held save has neither answered nor reached the file.
  auto tasks = h.call("list_tasks", Json::object());
  ASSERT_TRUE(tasks) << tasks.error().message;
  EXPECT_EQ(*tasks, Json::array());
  auto settings = h.call("get_settings", Json::object());
  ASSERT_TRUE(settings);
  // The new theme is already visible in memory although the file does not exist yet.
  EXPECT_EQ((*settings)["theme"], "dark");
  EXPECT_TRUE(answered.empty());
  EXPECT_FALSE(fs::exists(h.app.state->settings_path));

  // Saves asked for meanwhile wait their turn behind it, even of another file.
  dispatch(h.app, "save_settings", {{"settings", encode(light)}}, answer_as("light"));
  dispatch(h.app, "clear_history", Json::object(), answer_as("cleared"));
  // poll() runs whatever is ready and returns. run_one() would block here, since no reply is due
  // while the drive is held.
  h.ui.poll();
  EXPECT_TRUE(answered.empty());

  drive.release();
  while (answered.size() < 3) h.ui.run_one();
  EXPECT_EQ(answered, (std::vector<std::string>{"dark", "light", "cleared"}));
  // The later save's value is the one on the drive, never the held one's.
  auto stored = read_as<AppSettings>(Json::parse(test::read_text(h.app.state->settings_path)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->theme, "light");
  EXPECT_EQ(Json::parse(test::read_text(h.app.state->history_path)), Json::array());
}

TEST(Dispatch, ThrowingBodiesBecomeFailuresNotCrashes) {
  Harness h;
  std::vector<Command> table = {
      {"sync_throw", Mode::sync,
       [](const Json&) -> std::expected<Bound, std::string> {
         return Bound{SyncBody([](App&) -> Result { throw std::runtime_error("boom"); })};
       }},
      {"async_throw", Mode::async, [](const Json&) -> std::expected<Bound, std::string> {
         return Bound{AsyncBody([](App&) -> asio::awaitable<Result> {
           throw std::runtime_error("bang");
           // Never reached, but the keyword makes the lambda a coroutine. The exception is then
           // raised when the coroutine is resumed, not when the body is called.
           co_return Json();
         })};
       }}};
  for (const char* name : {"sync_throw", "async_throw"}) {
    auto outcome = h.call(table, name, Json::object());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, FailureKind::failed);
    // Either mode reports the exception as an ordinary failed reply, whose message contains the
    // internal-error text.
    EXPECT_THAT(outcome.error().message, HasSubstr("内部错误"));
  }
}

TEST(Dispatch, EventsRaisedOnAnyThreadReachTheShellOnTheUiThread) {
  Harness h;
  std::vector<std::pair<std::string, Json>> seen;
  std::thread::id ui_thread = std::this_thread::get_id();
  // Neither this nor `seen` is locked; both rely on emit running on the test thread, which the
  // last check confirms.
  std::thread::id delivered_on;
  h.app.shell.emit = [&](std::string_view name, const Json& payload) {
    delivered_on = std::this_thread::get_id();
    seen.emplace_back(std::string(name), payload);
  };
  // make_app captured the emit of its time; rebuild the app with the new one.
  h.app = make_app(h.app.shell, h.runtime, h.home.path / "d2");
  // Joining first means the event has been raised before the loop turns, so the single run_one()
  // below delivers that one queued job.
  std::jthread([&] { h.app.state->emit("download://progress", Json{{"task_id", "t"}}); }).join();
  h.ui.run_one();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "download://progress");
  EXPECT_EQ(seen[0].second["task_id"], "t");
  EXPECT_EQ(delivered_on, ui_thread);
}

}  // namespace
}  // namespace tessaro
