/*
 * Runs the cookie check against small shell tools written into a temporary home and, at the end,
 * against an installed yt-dlp, and compares the result with the exact count or message. Most tests
 * call test_cookies_with, which takes the tool, browser and page directly; one goes through
 * test_cookies to see what is taken from the stored settings. The body of a fake tool decides what
 * the check gets to read, and its recorded runs show the arguments that reached it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "commands.hpp"
#include "media_fixture.hpp"
#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::FakeTool;
using test::ScopedEnv;
using test::TempHome;
using Counted = std::expected<std::uint32_t, std::string>;

// The fake tools never open this address, so nothing has to listen there; it only has to pass as a
// valid http page.
const std::string kPage = "http://127.0.0.1:9/unused";

// Expected when "could not find" and the word "browser" both occur, in any letter case and even on
// different streams.
std::string not_found(const std::string& b) {
  return "未检测到 " + b + " 浏览器或其数据目录";
}
// Expected for both "permission denied" and "operation not permitted" in the tool's output, on
// whatever system the tests run.
std::string blocked(const std::string& b) {
  return "macOS 阻止读取 " + b +
         " 数据。请在「系统设置 → 隐私与安全性 → App 管理 / "
         "完全磁盘访问」中允许「Tessaro下载器」。";
}
std::string undecryptable(const std::string& b) {
  return "无法解密 " + b + " cookies。这通常因为浏览器正在运行或主密码访问被拒绝。请尝试关闭 " + b +
         " 后重试。";
}
// The fallback when the output holds neither a usable count nor a known failure phrase.
std::string unreadable(const std::string& b) {
  return "未能从 " + b + " 读取 cookies。建议改用其他已登录的浏览器。";
}

// A count is looked for before any failure phrase. Without one, the phrases are tried in a fixed
// order: browser not found, access blocked, decryption failed. Two rows hold two phrases at once
// to pin that order, so "could not find browser; Permission denied" must give the not-found
// message.
TEST(TestCookies, CountOrMessageFromTheOutput) {
  TempHome home;
  struct Case {
    // The name is also the tool's directory, so two rows must not share one.
    std::string name, out, err;
    Counted expected;
  };
  const std::string b = "chrome";
  // The count has to fit 32 bits: 4294967295 is the largest accepted value, and 4294967296 must
  // give the fallback message instead of wrapping round to 0. The phrases ignore letter case, but
  // the count line does not: "extracted 5 cookies" is no count.
  for (const auto& c : std::vector<Case>{
           {"count on stderr only", "", "[Cookies] Extracted 12 cookies from chrome\n", 12},
           {"count on stdout", "Extracted 0 cookies", "", 0},
           {"first count wins", "Extracted 3 cookies", "Extracted 5 cookies", 3},
           {"largest count", "", "Extracted 4294967295 cookies", 4294967295u},
           {"count too large", "", "Extracted 4294967296 cookies", std::unexpected(unreadable(b))},
           {"lower-case count line", "", "extracted 5 cookies", std::unexpected(unreadable(b))},
           {"could not find, no browser word", "", "ERROR: Could Not Find cookies database",
            std::unexpected(unreadable(b))},
           {"could not find a browser", "BROWSER", "ERROR: could not find chrome cookies database",
            std::unexpected(not_found(b))},
           {"earlier rule wins", "", "could not find browser; Permission denied",
            std::unexpected(not_found(b))},
           {"permission denied", "", "PermissionError: PERMISSION DENIED; could not decrypt",
            std::unexpected(blocked(b))},
           {"operation not permitted", "", "[Errno 1] Operation not permitted",
            std::unexpected(blocked(b))},
           {"could not decrypt", "", "WARNING: could not decrypt 4 cookies",
            std::unexpected(undecryptable(b))},
           {"empty output", "", "", std::unexpected(unreadable(b))},
       }) {
    // A directory for each row keeps one row's printed files and script from mixing with
    // another's.
    const fs::path dir = home.path / c.name;
    // The exit status is never consulted, so every run fails here.
    FakeTool tool(dir, test::print_file(dir, "out", c.out, false) + "\n" +
                           test::print_file(dir, "err", c.err, true) + "\nexit 1");
    EXPECT_EQ(test::run_coroutine(test_cookies_with(tool.program, b, kPage)), c.expected) << c.name;
  }
}

// Output that cannot be understood must still end in the ordinary fallback message, not in a hang
// or an exception.
TEST(TestCookies, BadOutputGivesAMessage) {
  TempHome home;
  // Five million characters on stderr without a count, then random bytes that are almost certainly
  // not valid UTF-8, then a tool that dies from a signal before printing anything.
  for (std::string body : {"head -c 5000000 /dev/zero | tr '\\0' x >&2",
                           "head -c 200000 /dev/urandom", "kill -KILL $$"}) {
    // The bodies contain slashes and so cannot name a directory themselves; their hash can.
    FakeTool tool(home.path / std::to_string(std::hash<std::string>{}(body)), body);
    EXPECT_EQ(test::run_coroutine(test_cookies_with(tool.program, "edge", kPage)),
              Counted(std::unexpected(unreadable("edge"))))
        << body;
  }
}

// Both failures come before there is any output: no tool path at all, and a path that exists but
// cannot be started.
TEST(TestCookies, MissingOrUnstartableTool) {
  EXPECT_EQ(test::run_coroutine(test_cookies_with(std::nullopt, "firefox", kPage)),
            Counted(std::unexpected("未找到 yt-dlp")));
  TempHome home;
  test::write_text(home.path / "yt-dlp", "#!/bin/sh\n");  // not executable
  // "Permission denied" is the system's reason for the failed start here, so it follows the launch
  // prefix and must not turn into the macOS message that the same words give in a tool's output.
  EXPECT_EQ(test::run_coroutine(test_cookies_with(home.path / "yt-dlp", "firefox", kPage)),
            Counted(std::unexpected("调用 yt-dlp 失败: Permission denied")));
}

// The settings also hold a proxy and another browser. Either would show up in the exact argument
// list if it leaked into the command.
TEST(TestCookies, CommandUsesOnlyTheToolPathFromTheSettings) {
  TempHome home;
  // The tool saves the PATH it was started with, which is compared with enriched_path() at the
  // end; echo adds the newline expected there.
  FakeTool tool(home.path, "echo \"$PATH\" > '" + (home.path / "path").string() +
                               "'\necho 'Extracted 2 cookies' >&2");
  auto state = make_app_state(nullptr, home.path / "data");
  state->settings.with([&](AppSettings& s) {
    s.ytdlp_path = tool.program.string();
    s.proxy = "http://127.0.0.1:8080";  // the test never goes through the proxy
    s.cookies_from_browser = "safari";
  });
  // The browser passed in must win over the "safari" stored in the settings.
  EXPECT_EQ(test::run_coroutine(test_cookies(*state, "firefox")), Counted(2));
  auto runs = tool.runs();
  ASSERT_EQ(runs.size(), 1u);
  // Nine arguments are compared word for word below, and the tenth is the page. The size is
  // asserted first because the code after it takes the last element off.
  ASSERT_EQ(runs[0].size(), 10u);
  EXPECT_EQ(
      std::vector(runs[0].begin(), runs[0].end() - 1),
      (std::vector<std::string>{"-v", "--cookies-from-browser", "firefox", "--simulate",
                                "--skip-download", "--print", "nothing", "--no-warnings", "--"}));
  EXPECT_THAT(runs[0].back(), ::testing::StartsWith("https://"));
  EXPECT_EQ(test::read_text(home.path / "path"), ytdlp::enriched_path() + "\n");
}

// The page is ours, but it passes the same gate as every address, and the
// browser's name, whatever it looks like, is only the value of its option.
TEST(TestCookies, PageMustBeHttpAndStandsBehindTheEndOfOptions) {
  TempHome home;
  FakeTool tool(home.path, "echo 'Extracted 1 cookies' >&2");
  // The text has no scheme, so it fails to parse as an address and is refused.
  EXPECT_EQ(test::run_coroutine(test_cookies_with(tool.program, "firefox", "--exec=touch x")),
            Counted(std::unexpected("无效链接: relative URL without a base")));
  // No log means that the tool was not started for the refused page.
  EXPECT_FALSE(fs::exists(tool.log));
  // As a browser name the same text is accepted. It must arrive as one argument, space included,
  // right after --cookies-from-browser, where it cannot act as an option of its own.
  EXPECT_EQ(test::run_coroutine(test_cookies_with(tool.program, "--exec=touch x", kPage)),
            Counted(1));
  auto runs = tool.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0], ::testing::ElementsAre("-v", "--cookies-from-browser", "--exec=touch x",
                                              "--simulate", "--skip-download", "--print", "nothing",
                                              "--no-warnings", "--", kPage));
}

// A keyring may ask for a password on the terminal, so the tool must get the
// application's own standard input.
TEST(TestCookies, ToolReadsTheApplicationsStandardInput) {
  TempHome home;
  // The number comes only from standard input, so a count of 42 proves that the tool read the
  // application's descriptor 0.
  FakeTool tool(home.path, "read n; echo \"Extracted $n cookies\" >&2");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Three bytes fit in the pipe's buffer, so writing before anyone reads does not block. Closing
  // the write end afterwards lets a reader that wants more see the end of input instead of
  // waiting.
  ASSERT_EQ(::write(fds[1], "42\n", 3), 3);
  ::close(fds[1]);
  // Keeps the real standard input, since dup2 replaces descriptor 0 for the whole test process. It
  // is put back straight after the run, before the result is checked.
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  auto counted = test::run_coroutine(test_cookies_with(tool.program, "firefox", kPage));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(counted, Counted(42));
}

// Debian's yt-dlp reading a throwaway Firefox profile. The page is on the
// loopback server; the cookies are counted before it is even requested.
TEST(TestCookies, RealToolReadsAFirefoxProfile) {
  TempHome home;
  // Without this variable the tool looks below the temporary home, so the profiles of whoever runs
  // the tests stay out of the result.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const fs::path profiles = home.path / ".mozilla/firefox";
  // IsRelative=1 makes Path count from the folder of this file, which leads to the t.default
  // directory created next.
  test::write_text(profiles / "profiles.ini",
                   "[Profile0]\nName=default\nIsRelative=1\nPath=t.default\nDefault=1\n");
  fs::create_directories(profiles / "t.default");
  // The script contains a parenthesis followed by a quote, which would end a plain raw string,
  // hence the py delimiter. It inserts three rows, the count expected below.
  const std::string script = R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("""CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL
  DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER,
  creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER)""")
for i in range(3):
    db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure)"
               " VALUES (?, 'v', '.example.com', '/', 2000000000, 0)", (f"c{i}",))
db.commit()
)py";
  auto made = test::run_coroutine(
      run_captured({.program = "/usr/bin/python3",
                    .args = {"-c", script, (profiles / "t.default/cookies.sqlite").string()}}));
  // The run can fail in two ways, by not starting or by exiting with an error, and the message
  // shows whichever text exists.
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());

  test::MediaServer server;
  const std::string page = server.url("nomedia.html");
  EXPECT_EQ(test::run_coroutine(test_cookies_with("/usr/bin/yt-dlp", "firefox", page)), Counted(3));
  // No Chrome profile in this home at all.
  EXPECT_EQ(test::run_coroutine(test_cookies_with("/usr/bin/yt-dlp", "chrome", page)),
            Counted(std::unexpected(not_found("chrome"))));
}

}  // namespace
}  // namespace tessaro
