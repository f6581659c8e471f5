/*
 * These tests pin where yt-dlp, ffmpeg and other programs are looked for, which PATH is handed on,
 * and what a status check reports about what was found. Each one starts from a fresh TempHome and
 * fills it with small scripts or plain files. Cases that depend on PATH replace it through
 * ScopedEnv, so the machine's own setup weighs as little as possible. The home has to exist before
 * private_tool_path() or tool_search_dirs() is asked, because their answers follow the current
 * home. The last two tests run fake tools through the coroutines and compare whole status values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.hpp"
#include "tools.hpp"
#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::FakeTool;
using test::ScopedEnv;
using test::TempHome;
using test::write_text;

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? ":" : "") + pieces[i];
  return out;
}

// Where a program is looked for besides PATH: the home's own folders (the
// newest Python's first), then the system's fixed folders; yt-dlp's private
// copy before all of them. A case places an executable "tool" in some folders
// of a fresh home and names the folder it must be found in.
TEST(Locate, FindsAProgramInTheHomesFoldersBeforePathAndTheSystems) {
  // "private" in placed or expected is a marker for the private tool's own path, not a folder name
  // under the home.
  struct Case {
    std::string name;
    std::vector<std::string> placed;
    std::string expected;
  };
  // The rows fix an order: 3.14 beats 3.11, a Python folder beats .local/bin, and .local/bin beats
  // PATH. The "on-path" row shows that PATH is still used when the home has no copy.
  for (const auto& c : std::vector<Case>{
           {"tool", {"Library/Python/3.11/bin"}, "Library/Python/3.11/bin"},
           {"tool", {".local/bin"}, ".local/bin"},
           {"tool",
            {"Library/Python/3.11/bin", "Library/Python/3.14/bin"},
            "Library/Python/3.14/bin"},
           {"tool", {".local/bin", "Library/Python/3.12/bin"}, "Library/Python/3.12/bin"},
           {"tool", {"on-path", ".local/bin"}, ".local/bin"},
           {"tool", {"on-path"}, "on-path"},
           {"yt-dlp", {".local/bin", "private"}, "private"},
           // A program the system has in /usr/bin, shadowed by the home's copy.
           {"env", {".local/bin"}, ".local/bin"},
       }) {
    TempHome home;
    fs::create_directories(home.path / "on-path");
    // PATH holds this one folder alone, so a copy on the developer's real PATH cannot change a
    // result.
    ScopedEnv path("PATH", (home.path / "on-path").string());
    const fs::path own = *ytdlp::private_tool_path();
    auto folder = [&](const std::string& name) {
      return name == "private" ? own.parent_path() : home.path / name;
    };
    for (const auto& placed : c.placed) {
      // The private copy is written under the file name that private_tool_path() gives, so c.name
      // is joined only for ordinary folders.
      const fs::path file = placed == "private" ? own : folder(placed) / c.name;
      write_text(file, "#!/bin/sh\n");
      test::make_executable(file);
    }
    const fs::path expected = c.expected == "private" ? own : folder(c.expected) / c.name;
    EXPECT_EQ(ytdlp::find_binary(c.name, std::nullopt), expected)
        << c.name << " in " << ::testing::PrintToString(c.placed);
  }
}

TEST(Locate, TheHomesFoldersAreThoseOfTheCurrentHome) {
  TempHome first;
  write_text(first.path / ".local/bin/tool", "#!/bin/sh\n");
  test::make_executable(first.path / ".local/bin/tool");
  write_text(*ytdlp::private_tool_path(), "#!/bin/sh\n");
  // This has to stop the test on failure: the misses below mean something only if the first home's
  // copy could be found while that home was current.
  ASSERT_EQ(ytdlp::find_binary("tool", std::nullopt), first.path / ".local/bin/tool");
  {
    // The first home is still alive here with its files in place, so a folder list remembered from
    // the earlier calls would show up as a wrong hit.
    TempHome second;
    fs::create_directories(second.path / "empty");
    ScopedEnv path("PATH", (second.path / "empty").string());
    EXPECT_EQ(ytdlp::find_binary("tool", std::nullopt), std::nullopt);
    // The first home's private yt-dlp is not this home's: the search goes on
    // to the system's folders, so only a copy outside the first home counts.
    const auto found = ytdlp::find_binary("yt-dlp", std::nullopt);
    // Finding nothing is fine too, since the machine may have no yt-dlp in its system folders.
    if (found) {
      EXPECT_FALSE(found->string().starts_with(first.path.string())) << *found;
    }
  }
}

TEST(Locate, TheSystemsFoldersAreSearchedWhenPathLacksThem) {
  if (!fs::is_regular_file("/usr/bin/env")) GTEST_SKIP() << "no /usr/bin/env here";
  TempHome home;
  fs::create_directories(home.path / "empty");
  ScopedEnv path("PATH", (home.path / "empty").string());
  const auto found = ytdlp::find_binary("env", std::nullopt);
  ASSERT_TRUE(found.has_value());
  // /usr/bin/env, or a copy in a system folder searched before /usr/bin:
  // found although PATH names neither.
  EXPECT_EQ(found->filename(), "env");
  EXPECT_FALSE(found->string().starts_with(home.path.string())) << *found;
}

// The order under test is the configured file, the private copy (for yt-dlp), the home's folders,
// then PATH. All files are laid out once and the rows only read them.
TEST(Locate, FindBinaryTakesTheFirstHitInOrder) {
  TempHome home;
  const fs::path h = home.path;
  auto file = [&](const fs::path& p, bool executable) {
    write_text(p, "#!/bin/sh\n");
    if (executable) test::make_executable(p);
  };
  const fs::path own = *ytdlp::private_tool_path();
  file(own, true);
  file(h / "chosen", false);  // steps 1 to 3 only ask for a regular file
  fs::create_directories(h / "a-folder");
  // This copy is not executable and still has to win over the executable one in .local/bin. The
  // 3.14 folder made below would come before it if a directory counted as a hit.
  file(h / "Library/Python/3.13/bin/tool", false);
  file(h / ".local/bin/tool", true);
  fs::create_directories(h / "Library/Python/3.14/bin/tool");  // a folder is no hit
  file(h / ".local/bin/both", true);
  file(h / "p1/both", true);
  file(h / "p1/onpath", false);  // on PATH, only an executable counts
  file(h / "p2/onpath", true);
  file(h / "p1/twice", true);
  file(h / "p2/twice", true);
  // The leading colon makes the first PATH entry empty; the search has to get past it and still
  // reach p1 before p2.
  ScopedEnv path("PATH", ":" + (h / "p1").string() + ":" + (h / "p2").string());

  struct Case {
    std::string name;
    std::optional<std::string> configured;
    std::optional<fs::path> expected;
  };
  // A configured path is taken whatever its file name, so "chosen" answers for both yt-dlp and
  // ffmpeg. A missing file, an empty string and a folder all fall through to the private copy.
  for (const auto& c : std::vector<Case>{
           {"yt-dlp", (h / "chosen").string(), h / "chosen"},
           {"ffmpeg", (h / "chosen").string(), h / "chosen"},
           {"yt-dlp", (h / "missing").string(), own},
           {"yt-dlp", "", own},
           {"yt-dlp", (h / "a-folder").string(), own},
           {"tool", std::nullopt, h / "Library/Python/3.13/bin/tool"},
           {"both", std::nullopt, h / ".local/bin/both"},
           {"onpath", std::nullopt, h / "p2/onpath"},
           {"twice", std::nullopt, h / "p1/twice"},
           {"nowhere-to-be-found", std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(ytdlp::find_binary(c.name, c.configured), c.expected)
        << c.name << " / " << c.configured.value_or("(none)");
  }
}

TEST(Locate, EnrichedPathKeepsTheUsersPathFirst) {
  TempHome home;
  // The expected strings are built from the same list the code appends, so the test holds whatever
  // folders that list has on this platform.
  const auto dirs = ytdlp::tool_search_dirs();
  // Works on a copy and removes exact matches only; the remaining folders keep their order.
  auto without = [&](std::initializer_list<std::string> present) {
    auto rest = dirs;
    for (const auto& dir : present) std::erase(rest, dir);
    return rest;
  };
  const std::string local_bin = (home.path / ".local/bin").string();
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  // The user's text is kept as it is, even its empty entry, and only folders it lacks are
  // appended: with /usr/local/bin already present, that one is not added again. An empty PATH
  // differs from an unset one, as it leaves a leading colon.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, join(dirs)},
           {"/a:/usr/local/bin::/b", "/a:/usr/local/bin::/b:" + join(without({"/usr/local/bin"}))},
           {"/usr/bin:" + local_bin,
            "/usr/bin:" + local_bin + ":" + join(without({"/usr/bin", local_bin}))},
           {"", ":" + join(dirs)},
           {"/x\xff/bin:/a", join(dirs)},  // not valid text: dropped whole
       }) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(ytdlp::enriched_path(), c.expected) << c.path.value_or("(unset)");
  }
}

TEST(Locate, CheckStatusRunsTheVersionQuery) {
  TempHome home;
  const fs::path dir = home.path / "tools";
  // The script saves the PATH it was given, then prints its version with a space before and a
  // newline after, both of which must be trimmed.
  FakeTool good(dir / "good",
                "echo \"$PATH\" > '" + (dir / "good/path").string() + "'\nprintf ' 2023.03.04\\n'");
  // Prints a plausible version but exits with 3, so its output must not be used.
  FakeTool failing(dir / "failing", "echo 2023.03.04; exit 3");
  write_text(dir / "not-executable", "#!/bin/sh\necho 1.0\n");
  // An empty file without the executable bit is enough for ffmpeg to count as installed.
  write_text(dir / "ffmpeg", "");
  const fs::path deno = ytdlp::private_tool_path()->parent_path() / "deno";
  test::write_script(deno, "echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'");

  auto status =
      test::run_coroutine(ytdlp::check_status(good.program.string(), (dir / "ffmpeg").string()));
  // The whole struct is compared, so fields not named here must still hold their defaults. The
  // runtime's version is cut out of the longer line deno prints.
  EXPECT_EQ(status, (YtDlpStatus{.installed = true,
                                 .version = "2023.03.04",
                                 .path = good.program.string(),
                                 .ffmpeg_installed = true,
                                 .ffmpeg_path = (dir / "ffmpeg").string(),
                                 .js_runtime = JsRuntime{"deno", "2.1.4", deno.string()}}));
  // Exactly one run, with --version as its only argument.
  EXPECT_EQ(good.all_runs(), (std::vector<std::vector<std::string>>{{"--version"}}));
  EXPECT_EQ(test::read_text(dir / "good/path"), ytdlp::enriched_path() + "\n");

  // installed and path depend on the file being there, while version needs a run that succeeds;
  // neither program here gives one.
  for (const fs::path& program : {failing.program, dir / "not-executable"}) {
    status = test::run_coroutine(ytdlp::check_status(program.string(), std::nullopt));
    EXPECT_TRUE(status.installed) << program;
    EXPECT_EQ(status.path, program.string());
    EXPECT_EQ(status.version, std::nullopt) << program;
  }
}

TEST(Locate, CheckYtdlpUsesThePathsFromTheSettings) {
  TempHome home;
  auto state = make_app_state(nullptr, home.path / "data");
  // The configured file is gone, so the installed private tool answers.
  FakeTool own(ytdlp::private_tool_path()->parent_path(), "echo 2024.1.1",
               ytdlp::private_tool_path()->filename().string());
  write_text(home.path / "my-ffmpeg", "");
  const fs::path deno = ytdlp::private_tool_path()->parent_path() / "deno";
  test::write_script(deno, "echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'");
  // check_ytdlp is handed nothing but the state, so both paths can reach it only through these
  // settings.
  state->settings.with([&](AppSettings& s) {
    s.ytdlp_path = (home.path / "removed-yt-dlp").string();
    s.ffmpeg_path = (home.path / "my-ffmpeg").string();
  });
  // The version is reported as printed, without zero padding, yet it still has to be understood as
  // a date for outdated to be true.
  auto status = test::run_coroutine(check_ytdlp(*state));
  // No newer release is known, but the private copy is far more than 90 days
  // old; it is the one in use, since the configured file is gone.
  EXPECT_EQ(status, (YtDlpStatus{.installed = true,
                                 .version = "2024.1.1",
                                 .path = own.program.string(),
                                 .ffmpeg_installed = true,
                                 .ffmpeg_path = (home.path / "my-ffmpeg").string(),
                                 .js_runtime = JsRuntime{"deno", "2.1.4", deno.string()},
                                 .latest_version = std::nullopt,
                                 .outdated = true,
                                 .managed = true}));
}

}  // namespace
}  // namespace tessaro
