/*
 * Calls the validators and commands directly, without a window or a bridge. The validators are run
 * over tables of text, while the settings, history and task commands work on an application state
 * whose files lie in a temporary home. Tests of saving and deleting compare the memory with the
 * file on disk, since a command has to keep the two in step. Some tests fill the state by hand
 * first and then read it back through the commands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commands.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;

// The folders need not exist, because only the text is judged. A path can break several rules and
// the first one decides: "Downloads/x" is also outside the home but gets the absolute-path
// message.
TEST(ValidateOutputDir, ChecksInOrderOnTheTextAlone) {
  const fs::path home = "/home/u";
  const std::string outside = "下载目录必须位于用户目录下（/home/u）";
  struct Case {
    const char* dir;
    std::optional<fs::path> home;
    std::string error;  // empty: accepted
  };
  // Paths are compared by whole segments, after repeated slashes and single dots are dropped.
  // "/home/uu/x" begins with the characters "/home/u" and is still outside, and "LibraryX" is not
  // "Library". A protected folder closes itself and what lies below it, not its parent, so
  // ".config" is accepted while ".config/autostart" is refused. Protected names count from the top
  // of the home only, which is why "Videos/.ssh" passes. A ".." is refused even where the path
  // would stay inside the home.
  for (const auto& c : std::vector<Case>{
           {"Downloads/x", home, "下载目录必须是绝对路径"},
           {"", home, "下载目录必须是绝对路径"},
           {"/home/u/a/../b", home, "下载目录不能包含 .. 段"},
           {"/home/u/..", home, "下载目录不能包含 .. 段"},
           {"/tmp/x", std::nullopt, "无法获取用户主目录"},
           {"/tmp/x", home, outside},
           {"/home/uu/x", home, outside},
           {"/home", home, outside},
           {"/home/u", home, ""},
           {"/home/u/", home, ""},
           {"//home//u/./Videos", home, ""},
           {"/home/u/Library/Caches/x", home, ""},
           {"/home/u/LibraryX", home, ""},
           {"/home/u/Library/LaunchAgents", home, "不允许写入系统受管目录"},
           {"/home/u/Library/Keychains/x", home, "不允许写入系统受管目录"},
           {"/home/u/Library/Application Support/y", home, "不允许写入系统受管目录"},
           {"/home/u/Library/Application SupportX", home, ""},
           // Linux: keys, what the session starts or runs, and this program's own files.
           {"/home/u/.ssh", home, "不允许写入系统受管目录"},
           {"/home/u/.gnupg/private-keys-v1.d", home, "不允许写入系统受管目录"},
           {"/home/u/.config/autostart", home, "不允许写入系统受管目录"},
           {"/home/u//.config/./systemd/user", home, "不允许写入系统受管目录"},
           {"/home/u/.local/share/applications", home, "不允许写入系统受管目录"},
           {"/home/u/.local/share/dbus-1/services", home, "不允许写入系统受管目录"},
           {"/home/u/.local/bin", home, "不允许写入系统受管目录"},
           {"/home/u/bin", home, "不允许写入系统受管目录"},
           {"/home/u/.tessaro/bin", home, "不允许写入系统受管目录"},
           {"/home/u/.local/share/TessaroDownloader", home, "不允许写入系统受管目录"},
           {"/home/u/.config", home, ""},
           {"/home/u/.config/autostartX", home, ""},
           {"/home/u/.local/share/Trash", home, ""},
           {"/home/u/binaries", home, ""},
           {"/home/u/Videos/.ssh", home, ""},
           // A home of "/" holds the system's folders; a home under /var keeps its own.
           {"/etc/cron.d", fs::path("/"), "不允许写入系统受管目录"},
           {"/usr/local/bin", fs::path("/"), "不允许写入系统受管目录"},
           {"/srv/media", fs::path("/"), ""},
           {"/var/lib/svc/Downloads", fs::path("/var/lib/svc"), ""},
       }) {
    auto result = validate_output_dir(c.dir, c.home);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.dir << ": " << (result ? "" : result.error());
    } else {
      // Stops the test here if the path was accepted, because reading error() from a result that
      // holds a value is undefined.
      ASSERT_FALSE(result) << c.dir;
      EXPECT_EQ(result.error(), c.error) << c.dir;
    }
  }
}

// With one argument the validator finds the home and the data folder from the environment. Moving
// XDG_DATA_HOME shows that the program's folder is protected where it really is, not just at its
// default place.
TEST(ValidateOutputDir, TheDataFolderWhereverItIs) {
  TempHome home;
  test::ScopedEnv data("XDG_DATA_HOME", (home.path / "elsewhere").string());
  auto refused = validate_output_dir((home.path / "elsewhere" / "TessaroDownloader").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不允许写入系统受管目录");
  // A neighbour in the same data directory stays allowed, so only the program's own folder is
  // closed.
  EXPECT_TRUE(validate_output_dir((home.path / "elsewhere" / "Videos").string()));
}

// The template is judged as raw text, before yt-dlp fills in any field.
TEST(ValidateFilenameTemplate, NothingThatLeavesTheFolder) {
  const std::string climbs = "文件名模板不能包含 ..";
  const std::string absolute = "文件名模板不能是绝对路径";
  struct Case {
    const char* name;
    std::string error;  // empty: accepted
  };
  // Two dots in a row are refused anywhere, not only as a whole path segment. Fields can carry
  // literal text, as the default in "%(none|..)s" does, so a check by segments would miss a climb
  // that appears only after expansion. The price is that a harmless "%(title)s...%(ext)s" is
  // refused too. A single leading dot is fine, and a leading slash makes the template absolute.
  for (const auto& c : std::vector<Case>{
           {"%(title)s.%(ext)s", ""},
           {"%(uploader)s/%(title)s [%(id)s].%(ext)s", ""},
           {".hidden/%(id)s.%(ext)s", ""},
           {"./%(id)s.%(ext)s", ""},
           {"", ""},
           {"~/%(id)s.%(ext)s", ""},  // yt-dlp sees it after the folder: no home expansion
           {"..", climbs},
           {"../x/%(id)s.%(ext)s", climbs},
           {"a/../../%(id)s", climbs},
           {"a/..", climbs},
           {"%(none|..)s/x.%(ext)s", climbs},
           {"%(title&../..|)s", climbs},
           {"%(title)s...%(ext)s", climbs},
           {"/etc/%(id)s", absolute},
           {"//x", absolute},
       }) {
    auto result = validate_filename_template(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

// A refused save must change nothing at all: not the settings in memory, not the download limit,
// not the file.
TEST(SettingsCommands, SaveRefusesATemplateThatLeavesTheFolderAndKeepsTheOldSettings) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  AppSettings before = get_settings(*state);
  // Saves once so that there is a file whose exact text can be compared after the refusal.
  ASSERT_TRUE(save_settings(*state, before));
  const std::string file = read_text(home.path / "d" / "settings.json");
  AppSettings s = before;
  s.filename_template = "../../.config/autostart/%(id)s.desktop";
  // A valid change next to the bad template; it must be dropped along with it, not applied on its
  // own.
  s.max_concurrent = 5;
  auto saved = save_settings(*state, s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "文件名模板不能包含 ..");
  EXPECT_EQ(get_settings(*state), before);
  // The setting and the working limit can differ, so the expected limit is derived with the same
  // function instead of being read from the setting.
  EXPECT_EQ(state->downloads.snapshot().limit, effective_download_limit(before.max_concurrent));
  EXPECT_EQ(read_text(home.path / "d" / "settings.json"), file);
}

// The order comes from the start time, not from the order of the calls: b starts at 20, a at 10
// and c at 30, so the list must read c, b, a.
TEST(TaskCommands, ListTasksNewestFirst) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  EXPECT_TRUE(list_tasks(*state).empty());
  // A clock of the test's own stamps the three tasks with these seconds; their
  // jobs never run, so nothing else asks it the time.
  const std::vector<std::int64_t> seconds = {20, 10, 30};
  std::size_t asked = 0;
  // Each start takes the next value from the list. A fourth question for the time would make at()
  // throw instead of passing unnoticed.
  state->downloads = Downloads({.now = [&] { return seconds.at(asked++); }}, 1);
  // start() needs an executor, but run() is never called on this context, so no work queued on it
  // executes.
  asio::io_context never_run;
  for (std::string url : {"b", "a", "c"})
    state->downloads.start(never_run.get_executor(), DownloadRequest{.url = url}, {});
  auto list = list_tasks(*state);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].url, "c");
  EXPECT_EQ(list[1].url, "b");
  EXPECT_EQ(list[2].url, "a");
}

// Deletion goes by id, so the other fields can be the same for every item.
HistoryItem history_item(std::string id) {
  return HistoryItem{.id = std::move(id), .url = "u", .title = "t", .mode = "m"};
}

TEST(HistoryCommands, DeleteRemovesEveryMatchAndAlwaysRewrites) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  const fs::path file = home.path / "d" / "history.json";
  // Puts the items straight into memory, with "a" twice, without going through a command that
  // would write the file.
  state->history.with([](auto& l) {
    l = {history_item("a"), history_item("b"), history_item("a"), history_item("c")};
  });

  // An id that matches nothing still counts as success and leaves all four items in place.
  ASSERT_TRUE(delete_history_item(*state, "nothing"));
  EXPECT_TRUE(fs::exists(file));  // written although nothing matched
  EXPECT_EQ(get_history(*state).size(), 4u);

  // From a, b, a, c both copies of "a" go, and the rest keep their order.
  ASSERT_TRUE(delete_history_item(*state, "a"));
  auto left = get_history(*state);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "b");
  EXPECT_EQ(left[1].id, "c");
  EXPECT_EQ(read_text(file), dump_indented(encode(left)));

  // Clearing leaves a file with an empty array behind; the file itself is not removed.
  ASSERT_TRUE(clear_history(*state));
  EXPECT_TRUE(get_history(*state).empty());
  EXPECT_EQ(read_text(file), "[]");
}

TEST(SettingsCommands, SaveStoresWholeRecordAndRenewsLimiter) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "d");
  AppSettings s = get_settings(*state);
  // Zero is kept as it is in the record and in the file, but the limiter works with at least 1,
  // since a limit of 0 would let no download start.
  s.max_concurrent = 0;
  s.proxy = "socks5://127.0.0.1:1080";
  ASSERT_TRUE(save_settings(*state, s));
  EXPECT_EQ(get_settings(*state), s);
  EXPECT_EQ(state->downloads.snapshot().limit, 1u);
  EXPECT_EQ(read_text(home.path / "d" / "settings.json"), dump_indented(encode(s)));
}

// The temporary home starts without this folder, so finding it afterwards shows that asking for
// the default also creates it, including the missing parent.
TEST(SettingsCommands, DefaultDownloadDirIsCreatedUnderHome) {
  TempHome home;
  auto dir = default_download_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (home.path / "Downloads" / "Tessaro").string());
  EXPECT_TRUE(fs::is_directory(*dir));
}

}  // namespace
}  // namespace tessaro
