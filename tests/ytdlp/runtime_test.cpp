// The JavaScript runtime: reading versions, finding a runtime among programs
// that misbehave, and the rule that decides when yt-dlp is told about it.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::FakeTool;
using test::TempHome;
using test::write_script;

// Follows a program's version answer to the "--js-runtimes" option that yt-dlp is given. The first
// three tests run tables of strings through the version parsers, the minimum checks and the
// argument builder. The later ones put shell scripts in a temporary home, let the search, status,
// probe and cookie test run them, and look at the result or the recorded command lines. The
// version learned by a status check is reused by a later probe, so the order of calls decides how
// many version runs are counted.
TEST(RuntimeVersions, YtDlpDatesAndTheGate) {
  struct Case {
    std::string text;
    std::optional<std::array<std::uint32_t, 4>> parts;
    bool takes_runtime;
  };
  // The gate opens at 2025.11.12. The day before stays out even with 235959 as its fourth part, so
  // earlier fields decide first, and a missing fourth part counts as 0. Fields compare as numbers:
  // 2025.9.1 is too old because 9 is less than 11, though as text "9" would sort after "11". The
  // part 99999999999 does not fit in 32 bits, which makes the whole version unreadable.
  for (const auto& c : std::vector<Case>{
           {"2023.03.04", std::array<std::uint32_t, 4>{2023, 3, 4, 0}, false},
           {"2025.11.11.235959", std::array<std::uint32_t, 4>{2025, 11, 11, 235959}, false},
           {"2025.11.12", std::array<std::uint32_t, 4>{2025, 11, 12, 0}, true},
           {"2025.11.12.1", std::array<std::uint32_t, 4>{2025, 11, 12, 1}, true},
           {"2026.12.01\n", std::array<std::uint32_t, 4>{2026, 12, 1, 0}, true},
           {"2025.9.1", std::array<std::uint32_t, 4>{2025, 9, 1, 0}, false},
           {"", std::nullopt, false},
           {"2026.12", std::nullopt, false},
           {"2026.12.01 extra", std::nullopt, false},
           {"v2026.12.01", std::nullopt, false},
           {"2026.12.01.", std::nullopt, false},
           {"2026.12.01.99999999999", std::nullopt, false},
           {"2026.13.01", std::nullopt, false},
           {"2026.00.10", std::nullopt, false},
           {"2026.12.32", std::nullopt, false},
           {"2026.12.00", std::nullopt, false},
           {"{\"id\": 1}", std::nullopt, false},
       }) {
    EXPECT_EQ(ytdlp::parse_ytdlp_version(c.text), c.parts) << c.text;
    EXPECT_EQ(ytdlp::ytdlp_takes_js_runtimes(c.text), c.takes_runtime) << c.text;
  }
  EXPECT_FALSE(ytdlp::ytdlp_takes_js_runtimes(std::nullopt));
}

TEST(RuntimeVersions, RuntimeAnswersAndTheirMinimums) {
  struct Case {
    std::string name, output;
    std::optional<std::string> version;
    bool new_enough;
  };
  // Each name has its own form: "deno" before the number, "v" for node, a bare number for bun, and
  // for qjs a number or date that may stand on a later line. The rows enclose the minimums: deno
  // 2.0.0, node 20.0.0 and bun 1.0.31. deno 10.0.0 and node 8.17.0 would both come out wrong if
  // compared as text.
  for (const auto& c : std::vector<Case>{
           {"deno",
            "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.0.245.12-rusty\n"
            "typescript 5.6.2\n",
            "2.1.4", true},
           {"deno", "deno 2.0.0 (stable, release, aarch64-apple-darwin)", "2.0.0", true},
           {"deno", "deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)", "1.46.3", false},
           {"deno", "deno 10.0.0", "10.0.0", true},
           {"deno", "v20.11.1", std::nullopt, false},
           {"deno", "", std::nullopt, false},
           {"deno", "deno --js-runtimes x:y", std::nullopt, false},
           {"node", "v20.0.0\n", "20.0.0", true},
           {"node", "v22.11.0", "22.11.0", true},
           {"node", "v19.9.0", "19.9.0", false},
           {"node", "v8.17.0", "8.17.0", false},
           {"node", "20.0.0", std::nullopt, false},
           {"bun", "1.0.31\n", "1.0.31", true},
           {"bun", "1.1.8", "1.1.8", true},
           {"bun", "1.0.30", "1.0.30", false},
           {"bun", "0.9.99", "0.9.99", false},
           {"bun", "bun 1.1.8", std::nullopt, false},
           {"qjs", "QuickJS-ng version 0.10.1\n", "0.10.1", true},
           {"qjs", "qjs: unknown option '--version'\nQuickJS version 2024-01-13\nusage: qjs",
            "2024-01-13", true},
           {"qjs", "hello", std::nullopt, false},
           {"python", "Python 3.11.2", std::nullopt, false},
       }) {
    auto version = ytdlp::parse_runtime_version(c.name, c.output);
    EXPECT_EQ(version, c.version) << c.name << ": " << c.output;
    // Rows that expect no version stop here, so their `new_enough` value is not compared.
    if (version) {
      EXPECT_EQ(ytdlp::runtime_new_enough(c.name, *version), c.new_enough) << *version;
    }
  }
}

TEST(RuntimeVersions, OptionOnlyForANewYtDlpWithARuntime) {
  const JsRuntime deno{.name = "deno", .version = "2.1.4", .path = "/opt/deno"};
  const JsRuntime node{.name = "node", .version = "22.1.0", .path = "/usr/bin/node"};
  struct Case {
    std::optional<std::string> ytdlp_version;
    std::optional<JsRuntime> runtime;
    std::vector<std::string> expected;
  };
  // The option's value is the name, a colon and the path. In the other cases the list is empty
  // rather than holding an option without a value.
  for (const auto& c : std::vector<Case>{
           {"2026.12.01", deno, {"--js-runtimes", "deno:/opt/deno"}},
           {"2025.11.12.1", node, {"--js-runtimes", "node:/usr/bin/node"}},
           {"2023.03.04", deno, {}},  // Debian's: would refuse the option
           {std::nullopt, deno, {}},
           {"garbage", deno, {}},
           {"2026.12.01", std::nullopt, {}},
       }) {
    EXPECT_EQ(ytdlp::js_runtime_args(c.ytdlp_version, c.runtime), c.expected)
        << c.ytdlp_version.value_or("(none)");
  }
}

// The process whose pid the file holds is gone or only waits to be reaped.
bool ended(const fs::path& pid_file) {
  // While the pid text is empty the path below becomes /proc//stat, the system-wide file. Its
  // first line has no ")", so the answer is false: a process not yet recorded does not count as
  // ended.
  std::string pid = test::read_text(pid_file);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the command name, as in "1234 (sleep) Z 1". The last ")" is searched
  // for because the name may contain one itself.
  auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

TEST(FindRuntime, SkipsProgramsThatHangPrintGarbageNothingOrAnOldVersion) {
  TempHome home;
  const fs::path h = home.path;
  const fs::path grandchild = h / "grandchild";
  // In the order they are tried: the private folder, then the search folders.
  const fs::path own = ytdlp::private_tool_path()->parent_path() / "deno";
  // Its first line alone would parse as a good version, so this also shows that a program which
  // does not stop is not accepted on what it has printed so far.
  write_script(own, "yes deno 2.1.4");  // never stops printing
  // The shell records the pid of its background sleep and then waits for it, so stopping the shell
  // alone would leave the sleep running.
  write_script(h / "Library/Python/3.14/bin/deno",
               "sleep 100 & echo $! > '" + grandchild.string() + "'\nwait");
  write_script(h / "Library/Python/3.13/bin/deno", "head -c 3000 /dev/urandom");
  write_script(h / "Library/Python/3.12/bin/deno", "exit 0");
  // This answer parses, but 1.46.3 is below the minimum of 2.0.0.
  write_script(h / "Library/Python/3.11/bin/deno",
               "echo 'deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)'");
  write_script(h / ".local/bin/deno",
               "echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'\n"
               "echo 'v8 13.0.245.12-rusty'");
  // The short limit keeps the two programs that hang from holding up the test.
  auto found = test::run_coroutine(ytdlp::find_js_runtime(std::chrono::milliseconds(1500)));
  EXPECT_EQ(
      found,
      (JsRuntime{.name = "deno", .version = "2.1.4", .path = (h / ".local/bin/deno").string()}));
  // What the hanging program started went with it.
  for (int i = 0; i < 500 && !ended(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above lasts about 10 seconds at most (500 times 20 ms), well short of the 100 seconds
  // the sleep would take, so it cannot pass by the sleep finishing on its own.
  EXPECT_TRUE(ended(grandchild));

  // A new enough deno in the private folder comes first.
  write_script(own, "echo 'deno 2.0.0 (stable, release, x86_64-unknown-linux-gnu)'");
  // The result changes with the rewritten script, so the earlier find is not reused. Place in the
  // order beats version: 2.0.0 here wins over 2.1.4 in .local/bin.
  found = test::run_coroutine(ytdlp::find_js_runtime());
  EXPECT_EQ(found, (JsRuntime{.name = "deno", .version = "2.0.0", .path = own.string()}));
}

// A stand-in yt-dlp that reports `version` and records every run, and a
// deno in the private tool folder.
struct NewToolAndDeno {
  // Must stay the first member: members are initialised in order of declaration, and `tool` is
  // built from home.path.
  TempHome home;
  fs::path deno = ytdlp::private_tool_path()->parent_path() / "deno";
  FakeTool tool;
  // Only a run whose sole argument is "--version" succeeds. Any other run prints a cookie line to
  // standard error and exits with 1, so probes and cookie tests fail at once and leave just their
  // recorded arguments to look at.
  explicit NewToolAndDeno(const std::string& version)
      : tool(home.path / "tools", "if [ \"$*\" = --version ]; then echo " + version +
                                      "; exit 0; fi\necho 'Extracted 3 cookies' >&2\nexit 1") {
    write_script(deno, "echo 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'");
  }
};

TEST(FindRuntime, CheckStatusNamesTheRuntime) {
  NewToolAndDeno s("2026.12.01");
  auto status = test::run_coroutine(ytdlp::check_status(s.tool.program.string(), std::nullopt));
  EXPECT_EQ(status.version, "2026.12.01");
  EXPECT_EQ(status.js_runtime,
            (JsRuntime{.name = "deno", .version = "2.1.4", .path = s.deno.string()}));
  EXPECT_EQ(encode(status)["js_runtime"],
            (Json{{"name", "deno"}, {"version", "2.1.4"}, {"path", s.deno.string()}}));

  // The status's answer is the one a probe then goes by: yt-dlp is not
  // started a second time to learn its version.
  const std::vector<std::string> version_run{"--version"};
  const std::string url = "https://example.com/v/1";
  test::run_coroutine(ytdlp::probe_with(s.tool.program, url, std::nullopt, "firefox"));
  auto runs = s.tool.all_runs();
  // One version run for the status check and the probe together. all_runs() includes such runs,
  // while runs() below holds only the probe.
  EXPECT_EQ(std::ranges::count(runs, version_run), 1);
  ASSERT_EQ(s.tool.runs().size(), 1u);
  EXPECT_NE(std::ranges::find(s.tool.runs()[0], "--js-runtimes"), s.tool.runs()[0].end());

  // The status itself asks afresh every time: it is what the page shows.
  EXPECT_EQ(test::run_coroutine(ytdlp::check_status(s.tool.program.string(), std::nullopt)).version,
            "2026.12.01");
  // Two in total: one for each status check, none for the probe between them.
  EXPECT_EQ(std::ranges::count(s.tool.all_runs(), version_run), 2);
}

TEST(FindRuntime, ProbeAndCookieTestPassTheRuntimeOnlyToANewYtDlp) {
  const std::string url = "https://example.com/v/1";
  // One version on each side of the gate, each with a fresh home and an empty record of runs.
  for (std::string version : {"2026.12.01", "2023.03.04"}) {
    NewToolAndDeno s(version);
    test::run_coroutine(ytdlp::probe_with(s.tool.program, url, std::nullopt, "firefox"));
    test::run_coroutine(test_cookies_with(s.tool.program, "firefox", url));
    auto runs = s.tool.runs();
    // One run from the probe and one from the cookie test.
    ASSERT_EQ(runs.size(), 2u) << version;
    for (const auto& run : runs) {
      // Guards the step back by four from the end on the next line.
      ASSERT_GE(run.size(), 4u);
      const std::vector<std::string> tail(run.end() - 4, run.end());
      if (version == "2026.12.01") {
        EXPECT_EQ(tail, (std::vector<std::string>{"--js-runtimes", "deno:" + s.deno.string(), "--",
                                                  url}));
      } else {
        EXPECT_EQ(std::ranges::find(run, "--js-runtimes"), run.end()) << version;
      }
      // Holds for both versions: "--" ends the options, so whatever follows it is read as a URL
      // even if it starts with a dash.
      EXPECT_EQ(run.end()[-2], "--");
    }
  }
}

// Debian's own yt-dlp, where installed, is never given the option.
TEST(FindRuntime, DebiansYtDlpGetsNoRuntimeOption) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no /usr/bin/yt-dlp";
  NewToolAndDeno s("2026.12.01");
  auto version = test::run_coroutine(ytdlp::check_status("/usr/bin/yt-dlp", std::nullopt)).version;
  // Reading *version is fine here, since a missing version never passes the gate.
  if (ytdlp::ytdlp_takes_js_runtimes(version)) GTEST_SKIP() << "a newer yt-dlp: " << *version;
  EXPECT_EQ(test::run_coroutine(ytdlp::js_runtime_options("/usr/bin/yt-dlp")),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaro
