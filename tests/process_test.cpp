#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "process.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

using ::testing::HasSubstr;

Captured sh(asio::io_context& io, std::string script, std::optional<std::string> path = {}) {
  auto result = test::run_coroutine(
      io, run_captured({.program = "/bin/sh", .args = {"-c", script}, .path_env = path}));
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : Captured{};
}

// Running, as opposed to gone or a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  if (!(stat >> pid_text >> name >> state)) return false;
  return state != "Z";
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  asio::io_context io;
  auto r = sh(io, "echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status.code, 3);
  EXPECT_FALSE(r.status.success());
  r = sh(io, "kill -TERM $$");
  EXPECT_EQ(r.status.signal, SIGTERM);
}

TEST(Process, NamedVariablesReplaceOrLeaveTheInheritedEnvironment) {
  test::ScopedEnv kept("SPAWN_TEST_KEPT", "kept");
  test::ScopedEnv replaced("SPAWN_TEST_REPLACED", "old");
  test::ScopedEnv removed("SPAWN_TEST_REMOVED", "gone?");
  test::ScopedEnv absent("SPAWN_TEST_ADDED", std::nullopt);
  asio::io_context io;
  auto r = test::run_coroutine(io, run_captured({.program = "/bin/sh",
                                                 .args = {"-c", "env | grep ^SPAWN_TEST_ | sort"},
                                                 .path_env = "/usr/bin:/bin",
                                                 .env = {{"SPAWN_TEST_REPLACED", "new=value"},
                                                         {"SPAWN_TEST_REMOVED", std::nullopt},
                                                         {"SPAWN_TEST_ADDED", "added"}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out,
            "SPAWN_TEST_ADDED=added\nSPAWN_TEST_KEPT=kept\nSPAWN_TEST_REPLACED=new=value\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  asio::io_context io;
  // Far more than a pipe holds, on both streams at once.
  auto r = sh(io, "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(Process, ChildGetsNoStrayDescriptorAndTheGivenPath) {
  asio::io_context io;
  // Not close-on-exec on purpose, as a careless library might leave one.
  int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(leaked, 57);
  auto r = sh(io, "test -e /proc/$$/fd/57 && echo leaked || echo clean; echo \"$PATH\"",
              "/opt/x:/usr/bin:/bin");
  ::close(leaked);
  EXPECT_EQ(r.out, "clean\n/opt/x:/usr/bin:/bin\n");
}

TEST(Process, StartFailureGivesTheSystemText) {
  asio::io_context io;
  auto r = test::run_coroutine(io, run_captured({.program = "/nonexistent/yt-dlp"}));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("No such file"));
}

TEST(Process, KillingTheGroupStopsGrandchildrenToo) {
  asio::io_context io;
  auto started =
      spawn(io.get_executor(), {.program = "/bin/sh", .args = {"-c", "sleep 100 & echo $!; wait"}});
  ASSERT_TRUE(started);
  Child& child = **started;
  std::string first_line;
  char c;
  while (::read(child.out->native_handle(), &c, 1) == 1 && c != '\n') first_line += c;
  pid_t grandchild = std::stoi(first_line);
  ASSERT_TRUE(alive(grandchild));
  kill_group(child);
  ExitStatus status = test::run_coroutine(io, wait_exit(*started));
  EXPECT_EQ(status.signal, SIGKILL);
  // SIGKILL is delivered, and the orphan reaped, on the kernel's own time.
  test::wait_until([&] { return !alive(grandchild); }, "the grandchild to end");
}

TEST(Process, DroppingARunningChildKillsIt) {
  asio::io_context io;
  pid_t pid;
  {
    auto started = spawn(io.get_executor(), {.program = "/bin/sleep", .args = {"100"}});
    ASSERT_TRUE(started);
    pid = (*started)->pid;
    ASSERT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));  // killed and reaped, not a zombie
}

TEST(Process, KillAllStopsEveryRunningGroup) {
  asio::io_context io;
  auto a = spawn(io.get_executor(), {.program = "/bin/sleep", .args = {"100"}});
  auto b = spawn(io.get_executor(), {.program = "/bin/sleep", .args = {"100"}});
  ASSERT_TRUE(a && b);
  kill_all_children();
  EXPECT_EQ(test::run_coroutine(io, wait_exit(*a)).signal, SIGKILL);
  EXPECT_EQ(test::run_coroutine(io, wait_exit(*b)).signal, SIGKILL);
}

}  // namespace
}  // namespace tessaro
