// Reading a child's pipes line by line.
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace tessaro::ytdlp
