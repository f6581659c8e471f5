// Reading a child's pipes line by line.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "process.hpp"
#include "test_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The lines read_lines hands on for `bytes` written into a pipe and closed.
// The writer is a thread of its own, so inputs larger than the pipe work.
std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::thread writer([fd = fds[1], &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  asio::io_context io;
  asio::posix::stream_descriptor stream(io, fds[0]);
  std::vector<std::string> lines;
  test::run_coroutine(
      io, read_lines(std::move(stream), [&](std::string_view line) { lines.emplace_back(line); }));
  writer.join();
  return lines;
}

struct LinesCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> want;
};
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string long_line(20000, 'x');
// A two-byte character split by the 8192-byte buffer: 8191 bytes, then "é".
const std::string split_char = std::string(8191, 'a') + "\xC3\xA9";

const LinesCase lines_cases[] = {
    {"crlf", "first\r\nsecond\r\n", {"first", "second"}},
    {"lf", "first\nsecond\n", {"first", "second"}},
    {"lone_cr_at_the_end", "first\r", {"first"}},
    {"every_break_at_the_end_goes", "first\r\r\n\r\nsecond\n\r", {"first", "second"}},
    {"cr_inside_a_line_stays", "[download] 1%\r[download] 2%\n", {"[download] 1%\r[download] 2%"}},
    {"empty_lines_are_skipped", "\n\r\n\n\r\r\n", {}},
    {"nothing_at_all", "", {}},
    {"a_line_of_spaces_is_handed_on", "   \n\t\n", {"   ", "\t"}},
    {"no_final_line_feed", "first\nlast", {"first", "last"}},
    {"invalid_utf8_is_replaced_and_reading_goes_on",
     "ok\n\xFF\xFE bad \xC3\n下一行\n",
     {"ok", "\uFFFD\uFFFD bad \uFFFD", "下一行"}},
    {"a_line_longer_than_the_buffer", long_line + "\nend\n", {long_line, "end"}},
    {"a_character_split_between_two_reads", split_char + "\nend", {split_char, "end"}},
};

class ReadLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadLines, HandsOnEachNonEmptyLine) {
  EXPECT_THAT(lines_of(GetParam().bytes), ElementsAreArray(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Streams, ReadLines, ::testing::ValuesIn(lines_cases),
                         [](const auto& info) { return info.param.name; });

// A child that prints megabytes on both pipes at once must run to its end:
// were either pipe left unread, the child would block on it for good.
TEST(ReadLinesFromChild, ReadsBothPipesOfAChattyChildToTheEnd) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  const std::string report = "[download]  50.0% of 10.00MiB at 1.00MiB/s ETA 00:05";
  auto started = spawn(io.get_executor(), {.program = "/bin/sh",
                                           .args = {"-c",
                                                    "yes \"$0\" | head -n 100000; "
                                                    "yes 'WARNING: noise' | head -n 100000 >&2; "
                                                    "head -c 3000000 /dev/zero | tr '\\0' x",
                                                    report}});
  ASSERT_TRUE(started) << started.error();
  Child& child = **started;
  Readers readers = make_reader(child);
  ASSERT_TRUE(readers.out && readers.err);
  EXPECT_FALSE(child.out || child.err) << "the pipes belong to the readers now";

  std::size_t out_lines = 0, err_lines = 0, other = 0;
  std::size_t longest = 0;
  auto status = test::run_coroutine(io, [&]() -> asio::awaitable<ExitStatus> {
    co_await (read_lines(std::move(*readers.out),
                         [&](std::string_view line) {
                           if (line == report)
                             ++out_lines;
                           else if (line.size() == 3000000 &&
                                    line.find_first_not_of('x') == std::string_view::npos)
                             longest = line.size();
                           else
                             ++other;
                         }) &&
              read_lines(std::move(*readers.err), [&](std::string_view line) {
                if (line == "WARNING: noise")
                  ++err_lines;
                else
                  ++other;
              }));
    co_return co_await wait_exit(*started);
  }());

  EXPECT_TRUE(status.success());
  EXPECT_EQ(out_lines, 100000u);
  EXPECT_EQ(err_lines, 100000u);
  EXPECT_EQ(longest, 3000000u) << "the final line has no line feed and spans many buffers";
  EXPECT_EQ(other, 0u);
}

TEST(MakeReader, APipeThatWasNotSetUpGivesNoReader) {
  asio::io_context io;
  auto started =
      spawn(io.get_executor(), {.program = "/bin/echo", .args = {"hi"}, .pipe_stderr = false});
  ASSERT_TRUE(started) << started.error();
  Readers readers = make_reader(**started);
  EXPECT_FALSE(readers.err);
  ASSERT_TRUE(readers.out);
  std::vector<std::string> lines;
  test::run_coroutine(io, read_lines(std::move(*readers.out),
                                     [&](std::string_view line) { lines.emplace_back(line); }));
  EXPECT_THAT(lines, ElementsAreArray({"hi"}));
  EXPECT_TRUE(test::run_coroutine(io, wait_exit(*started)).success());
}

// One line, one wake-up of one thread: both streams are read on a thread that
// runs nothing else, never on the awaiting context's own, and each stream's
// lines come in their order to its own action.
TEST(ReadApart, ReadsBothStreamsToTheirEndOnOneThreadOfItsOwn) {
  asio::io_context io;
  auto started =
      spawn(io.get_executor(), {.program = "/bin/sh",
                                .args = {"-c",
                                         "i=0; while [ $i -lt 2000 ]; do echo \"out $i\"; "
                                         "echo \"err $i\" >&2; i=$((i+1)); done; printf last"}});
  ASSERT_TRUE(started) << started.error();
  std::vector<std::string> out, err;
  std::set<std::thread::id> readers;
  test::run_coroutine(io, read_apart(
                              make_reader(**started),
                              [&](std::string_view line) {
                                out.emplace_back(line);
                                readers.insert(std::this_thread::get_id());
                              },
                              [&](std::string_view line) {
                                err.emplace_back(line);
                                readers.insert(std::this_thread::get_id());
                              }));
  EXPECT_TRUE(test::run_coroutine(io, wait_exit(*started)).success());

  std::vector<std::string> want_out, want_err;
  for (int i = 0; i < 2000; ++i) {
    want_out.push_back("out " + std::to_string(i));
    want_err.push_back("err " + std::to_string(i));
  }
  want_out.push_back("last");
  EXPECT_EQ(out, want_out);
  EXPECT_EQ(err, want_err);
  ASSERT_EQ(readers.size(), 1u) << "every line on the same thread";
  EXPECT_NE(*readers.begin(), std::this_thread::get_id()) << "not on the context's thread";
}

// The runtime shutting down destroys the waiting job. The reading then stops
// and its thread is joined, even while the child still holds its pipe open.
TEST(ReadApart, DestroyingTheAwaitingCoroutineStopsTheReading) {
  std::shared_ptr<Child> child;
  std::atomic<int> lines = 0;
  {
    asio::io_context io;
    auto started = spawn(io.get_executor(),
                         {.program = "/bin/sh", .args = {"-c", "echo first; exec sleep 1000"}});
    ASSERT_TRUE(started) << started.error();
    child = *started;
    asio::co_spawn(
        io,
        read_apart(
            make_reader(*child), [&](std::string_view) { ++lines; }, [](std::string_view) {}),
        asio::detached);
    io.poll();
    ASSERT_TRUE(test::wait_until([&] { return lines.load() == 1; }, "the first line"));
  }
  // Here only because the context's end stopped the reading: the child has
  // neither ended nor closed its output.
  EXPECT_FALSE(child->status);
  EXPECT_EQ(::kill(child->pid, 0), 0);
}

}  // namespace
}  // namespace tessaro::ytdlp
