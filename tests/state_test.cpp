#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "async_semaphore.hpp"
#include "state.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

HistoryItem item(std::string id) {
  return HistoryItem{.id = std::move(id),
                     .url = "https://example.com",
                     .title = "t",
                     .status = TaskStatus::completed,
                     .mode = "视频 1080p",
                     .created_at = 1};
}

std::string history_text(std::size_t n) {
  std::vector<HistoryItem> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(item("h" + std::to_string(i)));
  return dump_indented(encode(items));
}

TEST(DataDir, FollowsXdgThenHomeThenFallsBack) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"/x/data", "/home/u", "/x/data/TessaroDownloader"},
           {nullptr, "/home/u", "/home/u/.local/share/TessaroDownloader"},
           {"relative/dir", "/home/u", "/home/u/.local/share/TessaroDownloader"},
           {"", "/home/u", "/home/u/.local/share/TessaroDownloader"},
           {nullptr, nullptr, ".tessaro"},
           {nullptr, "", ".tessaro"},
       }) {
    EXPECT_EQ(data_dir_from(c.xdg, c.home), fs::path(c.expected))
        << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
  }
}

TEST(State, FirstStartCreatesFoldersUsesDefaultsAndWritesNothing) {
  TempHome home;
  fs::path dir = home.path / "data" / "TessaroDownloader";
  auto state = make_app_state(nullptr, dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(state->settings.copy(), default_settings());
  EXPECT_TRUE(fs::is_directory(home.path / "Downloads" / "Tessaro"));
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_TRUE(state->history.copy().empty());
  EXPECT_EQ(state->downloads.snapshot().limit, 2u);
}

TEST(State, UnreadableFilesGiveDefaultsStayInPlaceAndAreKeptAtFirstSave) {
  struct Case {
    const char* settings;
    const char* history;
  };
  for (const auto& c : std::vector<Case>{
           {"{}", "[{\"id\": 1}]"},
           {R"({"output_dir": "/x"})", "not json"},
           {"", "[]["},
       }) {
    TempHome home;
    fs::path dir = home.path / "d";
    write_text(dir / "settings.json", c.settings);
    write_text(dir / "history.json", c.history);
    auto state = make_app_state(nullptr, dir);
    EXPECT_EQ(state->settings.copy(), default_settings());
    EXPECT_TRUE(state->history.copy().empty());
    EXPECT_EQ(read_text(dir / "settings.json"), c.settings);
    EXPECT_EQ(read_text(dir / "history.json"), c.history);

    ASSERT_TRUE(save_settings(*state));
    ASSERT_TRUE(save_history(*state));
    EXPECT_EQ(read_text(dir / "settings.json.bak"), c.settings);
    EXPECT_EQ(read_text(dir / "history.json.bak"), c.history);
    EXPECT_EQ(read_text(dir / "history.json"), "[]");

    // Only the unreadable original is kept: a later save leaves the copy alone.
    state->history.with([](auto& list) { list.push_back(item("new")); });
    ASSERT_TRUE(save_history(*state));
    EXPECT_EQ(read_text(dir / "history.json.bak"), c.history);
  }
}

// The keys added for lists and subtitles: a broken one reads as absent and
// leaves the rest of the file as it was; a good one is read.
TEST(State, BrokenListAndSubtitleSettingsReadAsAbsent) {
  AppSettings kept = default_settings();
  kept.output_dir = "/somewhere/else";
  kept.max_concurrent = 2;
  const SubtitlesOption chosen = {
      .enabled = true, .auto_generated = false, .embed = false, .languages = {"ja"}};
  struct Case {
    std::string label;
    Json playlist_folder, subtitles;  // null: the key is left out
    std::optional<bool> expected_folder;
    std::optional<SubtitlesOption> expected_subtitles;
  };
  for (const auto& c : std::vector<Case>{
           {"neither", nullptr, nullptr, std::nullopt, std::nullopt},
           {"both good", false, encode(chosen), false, chosen},
           {"wrong types", "yes", "on", std::nullopt, std::nullopt},
           {"a subtitle key of the wrong type", true,
            Json{{"enabled", 1}, {"auto_generated", false}, {"embed", true}, {"languages", {}}},
            true, std::nullopt},
           {"a subtitle key missing", nullptr, Json{{"enabled", true}}, std::nullopt, std::nullopt},
           {"languages not text", 0,
            Json{{"enabled", true},
                 {"auto_generated", false},
                 {"embed", true},
                 {"languages", {1, 2}}},
            std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.label);
    TempHome home;
    fs::path dir = home.path / "d";
    Json file = encode(kept);
    if (!c.playlist_folder.is_null()) file["playlist_folder"] = c.playlist_folder;
    if (!c.subtitles.is_null()) file["subtitles"] = c.subtitles;
    write_text(dir / "settings.json", file.dump());
    auto state = make_app_state(nullptr, dir);
    AppSettings expected = kept;
    expected.playlist_folder = c.expected_folder;
    expected.subtitles = c.expected_subtitles;
    EXPECT_EQ(state->settings.copy(), expected);
    ASSERT_TRUE(save_settings(*state));
    EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));
  }
}

TEST(State, ReadableFilesAreNotCopied) {
  TempHome home;
  fs::path dir = home.path / "d";
  write_text(dir / "history.json", history_text(2));
  auto state = make_app_state(nullptr, dir);
  EXPECT_EQ(state->history.copy().size(), 2u);
  ASSERT_TRUE(save_history(*state));
  ASSERT_TRUE(save_settings(*state));
  EXPECT_FALSE(fs::exists(dir / "history.json.bak"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  EXPECT_FALSE(fs::exists(dir / "history.tmp"));
}

TEST(State, LimiterFollowsMaxConcurrent) {
  struct Case {
    std::uint32_t max;
    std::size_t permits;
  };
  for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {8, 8}, {16, 16}, {40, 16}}) {
    TempHome home;
    AppSettings s = default_settings();
    s.max_concurrent = c.max;
    write_text(home.path / "d" / "settings.json", dump_indented(encode(s)));
    auto state = make_app_state(nullptr, home.path / "d");
    EXPECT_EQ(state->settings.copy().max_concurrent, c.max);
    EXPECT_EQ(state->downloads.snapshot().limit, c.permits) << c.max;
  }
}

TEST(State, HistoryCapAppliesOnPush) {
  for (std::size_t stored : {500u, 600u}) {
    TempHome home;
    write_text(home.path / "d" / "history.json", history_text(stored));
    auto state = make_app_state(nullptr, home.path / "d");
    EXPECT_EQ(state->history.copy().size(), stored);  // taken as stored
    push_history(*state, item("newest"));
    auto list = state->history.copy();
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front().id, "newest");
    EXPECT_EQ(list.back().id, "h498");
    auto on_disk =
        read_as<std::vector<HistoryItem>>(Json::parse(read_text(home.path / "d" / "history.json")));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, list);
  }
}

TEST(State, FailedSaveReturnsTheErrorAndKeepsTheChange) {
  TempHome home;
  // A file where the data folder should be: the folder cannot be created and
  // every save fails, even for root.
  write_text(home.path / "blocked", "x");
  auto state = make_app_state(nullptr, home.path / "blocked");
  state->settings.with([](auto& s) { s.theme = "dark"; });
  auto saved = save_settings(*state);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("settings.tmp"));
  EXPECT_EQ(state->settings.copy().theme, "dark");
  push_history(*state, item("kept"));  // the failure is dropped
  EXPECT_EQ(state->history.copy().size(), 1u);
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  for (auto durability : {Durability::flushed, Durability::unflushed}) {
    TempHome home;
    const fs::path file = home.path / "settings.json";
    ASSERT_TRUE(atomic_write(file, "a longer first text", durability));
    ASSERT_TRUE(atomic_write(file, "short", durability));
    EXPECT_EQ(read_text(file), "short");
    EXPECT_FALSE(fs::exists(home.path / "settings.tmp"));
  }
}

TEST(AtomicWrite, FailedRenameKeepsTheOldEntryAndRemovesTheTemporaryFile) {
  TempHome home;
  // A non-empty folder where the file should be: no rename can replace it,
  // even for root.
  const fs::path file = home.path / "history.json";
  fs::create_directories(file / "inside");
  auto written = atomic_write(file, "[]");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), ::testing::HasSubstr("无法替换 " + file.string()));
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_FALSE(fs::exists(home.path / "history.tmp"));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void write_with_mode(const fs::path& p, const std::string& text, unsigned mode) {
  write_text(p, text);
  fs::permissions(p, static_cast<fs::perms>(mode));
}

// The data folder and what the state writes into it are the owner's alone:
// made so when new, tightened at the first save when an earlier version left
// them open to others, the unreadable files' copies included.
TEST(State, DataFolderAndFilesAreTheOwnersAloneAfterASave) {
  const std::string queue_text = dump_indented(encode(std::vector<QueuedTask>{}));
  struct Case {
    const char* name;
    bool existing;    // the folder and files were left by an earlier version
    bool unreadable;  // ... and could not be read
  };
  for (const auto& c : std::vector<Case>{{"fresh", false, false},
                                         {"left open", true, false},
                                         {"left open, unreadable", true, true}}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path dir = home.path / "d";
    if (c.existing) {
      fs::create_directories(dir);
      fs::permissions(dir, static_cast<fs::perms>(0755));
      write_with_mode(dir / "settings.json",
                      c.unreadable ? "{" : dump_indented(encode(default_settings())), 0644);
      write_with_mode(dir / "history.json", c.unreadable ? "[" : history_text(1), 0644);
      write_with_mode(dir / "queue.json", c.unreadable ? "[" : queue_text, 0644);
      // A copy an earlier version kept, which no save of this run replaces.
      write_with_mode(dir / "history.json.bak", "old copy", 0664);
    }
    auto state = make_app_state(nullptr, dir);
    if (!c.existing) {
      EXPECT_EQ(mode_of(dir), 0700u);
    }
    // The unreadable queue is moved out of the way at once, never readable
    // by others under its new name.
    if (c.unreadable) {
      EXPECT_EQ(mode_of(dir / "queue.json.bak"), 0600u);
    }

    // One save tightens the folder and every file, the ones not saved too.
    ASSERT_TRUE(save_settings(*state));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
    if (c.existing) {
      EXPECT_EQ(mode_of(dir / "history.json"), 0600u);
      EXPECT_EQ(mode_of(dir / "history.json.bak"), 0600u);
      EXPECT_EQ(read_text(dir / "history.json.bak"), "old copy");
    }
    if (c.existing && !c.unreadable) {
      EXPECT_EQ(mode_of(dir / "queue.json"), 0600u);
    }

    ASSERT_TRUE(save_history(*state));
    ASSERT_TRUE(save_queue(*state));
    for (const char* file : {"settings.json", "history.json", "queue.json"})
      EXPECT_EQ(mode_of(dir / file), 0600u) << file;
    if (c.unreadable) {
      for (const char* file : {"settings.json.bak", "history.json.bak", "queue.json.bak"})
        EXPECT_EQ(mode_of(dir / file), 0600u) << file;
      EXPECT_EQ(read_text(dir / "settings.json.bak"), "{");
      EXPECT_EQ(read_text(dir / "history.json.bak"), "[");
    }
  }
}

// A temporary file left by a save that was cut short is not written into: a
// leftover open to others, or a link to somewhere else, gives way to a fresh
// private file, and the link's target stays as it was.
TEST(AtomicWrite, LeftoverTemporaryFileOrLinkGivesWayToAPrivateFile) {
  TempHome home;
  const fs::path file = home.path / "settings.json";
  const fs::path tmp = home.path / "settings.tmp";
  const fs::path elsewhere = home.path / "elsewhere.txt";
  write_with_mode(elsewhere, "not ours", 0644);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  for (const auto& c : std::vector<Case>{
           {"leftover open to all", [&] { write_with_mode(tmp, "half a fi", 0666); }},
           {"link to another file", [&] { fs::create_symlink(elsewhere, tmp); }},
           {"dangling link", [&] { fs::create_symlink(home.path / "nowhere", tmp); }},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp);
    c.plant();
    ASSERT_TRUE(atomic_write(file, "{\"theme\": \"dark\"}"));
    EXPECT_EQ(read_text(file), "{\"theme\": \"dark\"}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(read_text(elsewhere), "not ours");
    EXPECT_EQ(mode_of(elsewhere), 0644u);
    EXPECT_FALSE(fs::exists(home.path / "nowhere"));
  }
}

TEST(State, RacingSavesNeverMixTheFile) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        state->settings.with([&](auto& s) {
          // Different lengths, so an interleaved write would leave a torn file.
          s.output_dir = std::string(1 + (w * 50 + i) % 97, 'a' + w);
        });
        ASSERT_TRUE(save_settings(*state));
      }
    });
  }
  writers.clear();
  auto on_disk = read_as<AppSettings>(Json::parse(read_text(home.path / "d" / "settings.json")));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, state->settings.copy());
}

// Download jobs push history items on the worker threads while commands
// delete items and save settings on the UI thread: no change may be lost, and
// each file ends as the last state in memory.
TEST(State, RacingHistoryPushesDeletionsAndSettingsSavesKeepEveryChange) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  // The order of the writes is under test here, not their way to the disk.
  state->durability = Durability::unflushed;
  constexpr int kJobs = 4, kEach = 12;
  {
    std::vector<std::jthread> threads;
    for (int job = 0; job < kJobs; ++job)
      threads.emplace_back([&, job] {
        for (int i = 0; i < kEach; ++i) {
          push_history(*state, item(std::to_string(job) + "-" + std::to_string(i)));
          push_history(*state, item("doomed"));
        }
      });
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        state->history.with(
            [](auto& list) { std::erase_if(list, [](auto& h) { return h.id == "doomed"; }); });
        ASSERT_TRUE(save_history(*state));
        state->settings.with([&](auto& s) { s.max_concurrent = 1 + i % 16; });
        ASSERT_TRUE(save_settings(*state));
        EXPECT_GE(state->downloads.snapshot().limit, 1u);
      }
    });
  }
  state->history.with(
      [](auto& list) { std::erase_if(list, [](auto& h) { return h.id == "doomed"; }); });
  ASSERT_TRUE(save_history(*state));

  // Every job's items are there, each job's newest first.
  auto list = state->history.copy();
  ASSERT_EQ(list.size(), std::size_t{kJobs * kEach});
  for (int job = 0; job < kJobs; ++job) {
    std::vector<std::string> mine;
    for (const auto& h : list)
      if (h.id.starts_with(std::to_string(job) + "-")) mine.push_back(h.id);
    ASSERT_EQ(mine.size(), std::size_t{kEach}) << job;
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(mine[i], std::to_string(job) + "-" + std::to_string(kEach - 1 - i));
  }
  auto history_on_disk =
      read_as<std::vector<HistoryItem>>(Json::parse(read_text(home.path / "d" / "history.json")));
  ASSERT_TRUE(history_on_disk);
  EXPECT_EQ(*history_on_disk, list);
  auto settings_on_disk =
      read_as<AppSettings>(Json::parse(read_text(home.path / "d" / "settings.json")));
  ASSERT_TRUE(settings_on_disk);
  EXPECT_EQ(*settings_on_disk, state->settings.copy());
  EXPECT_EQ(state->downloads.snapshot().limit, std::size_t{1 + (kEach - 1) % 16});
}

TEST(Semaphore, HandsPermitsOutInArrivalOrder) {
  asio::io_context io;
  Semaphore slots(2);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i)
    slots.async_acquire(asio::bind_executor(io, [&, i](auto) { got.push_back(i); }));
  io.run();
  io.restart();
  EXPECT_EQ(got, (std::vector<int>{0, 1}));
  slots.release();
  io.run();
  io.restart();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  slots.release();
  slots.release();
  io.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(slots.available(), 0u);
}

TEST(Semaphore, AbandonedTicketLeavesTheQueueAtOnce) {
  asio::io_context io;
  Semaphore slots(1);
  std::vector<std::string> log;
  auto waiter = [&](std::string name) {
    return asio::bind_executor(io, [&log, name](boost::system::error_code ec) {
      log.push_back(name + (ec ? ":aborted" : ":granted"));
    });
  };
  auto b = Semaphore::new_ticket(), d = Semaphore::new_ticket();
  slots.async_acquire(waiter("a"));
  slots.async_acquire(b, waiter("b"));
  slots.async_acquire(waiter("c"));
  slots.abandon(b);
  slots.abandon(d);  // not waiting yet: its wait fails as soon as it starts
  slots.async_acquire(d, waiter("d"));
  io.run();
  io.restart();
  EXPECT_EQ(log, (std::vector<std::string>{"a:granted", "b:aborted", "d:aborted"}));
  slots.release();
  io.run();
  EXPECT_EQ(log.back(), "c:granted");
  EXPECT_EQ(slots.available(), 0u);
}

// A download cancelled while queued between others: the waiters around it
// must stay intact and keep their order. (Removing one from the middle once
// moved its neighbours, which a moved-into completion handler did not
// survive.)
TEST(Semaphore, AbandoningAWaiterBetweenOthersKeepsTheRest) {
  asio::io_context io;
  Semaphore slots(1);
  std::vector<std::string> log;
  auto waiter = [&](std::string name) {
    return asio::bind_executor(io, [&log, name](boost::system::error_code ec) {
      log.push_back(name + (ec ? ":aborted" : ":granted"));
    });
  };
  auto c = Semaphore::new_ticket(), d = Semaphore::new_ticket();
  slots.async_acquire(waiter("a"));
  slots.async_acquire(waiter("b"));
  slots.async_acquire(c, waiter("c"));
  slots.async_acquire(d, waiter("d"));
  slots.async_acquire(waiter("e"));
  slots.abandon(d);
  slots.abandon(c);
  io.run();
  io.restart();
  for (int i = 0; i < 2; ++i) {
    slots.release();
    io.run();
    io.restart();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a:granted", "d:aborted", "c:aborted", "b:granted",
                                           "e:granted"}));
}

// Jobs take and give back permits on several worker threads while cancels
// abandon waiters from other threads: never more holders than permits, every
// waiter hears exactly once, and all permits are back at the end.
TEST(Semaphore, ManyThreadsNeverHoldMoreThanThePermits) {
  constexpr std::size_t kPermits = 3;
  constexpr int kWaiters = 300;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Semaphore slots(kPermits);
  std::atomic<int> holders{0}, most{0}, granted{0}, aborted{0};
  std::vector<Semaphore::Ticket> tickets(kWaiters);
  for (auto& t : tickets) t = Semaphore::new_ticket();
  std::vector<std::jthread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
  {
    std::jthread asker([&] {
      for (int i = 0; i < kWaiters; ++i)
        slots.async_acquire(tickets[i], asio::bind_executor(io, [&](boost::system::error_code ec) {
                              if (ec) {
                                ++aborted;
                                return;
                              }
                              int now = ++holders;
                              for (int seen = most;
                                   now > seen && !most.compare_exchange_weak(seen, now);) {
                              }
                              std::this_thread::yield();
                              --holders;
                              ++granted;
                              slots.release();
                            }));
    });
    std::jthread canceller([&] {
      for (int i = 1; i < kWaiters; i += 3) slots.abandon(tickets[i]);
    });
  }
  for (int i = 0; i < 3000 && granted + aborted < kWaiters; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  work.reset();
  workers.clear();
  EXPECT_EQ(granted + aborted, kWaiters);
  EXPECT_LE(aborted, (kWaiters + 2) / 3);
  EXPECT_LE(most, int{kPermits});
  EXPECT_EQ(slots.available(), kPermits);
}

}  // namespace
}  // namespace tessaro
