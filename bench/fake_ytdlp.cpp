// A stand-in for yt-dlp that prints progress lines as fast as a pipe takes
// them, so that whoever reads its output is the slower side. Ignores its
// arguments (it is started with a real download's) and prints
// TESSARO_FAKE_LINES progress lines (default 1 000 000) between a destination
// line and a closing "100% of" line, then exits 0.
//
// For the page's benchmark it can also play a download at a steady pace:
// TESSARO_FAKE_RATE lines per second, and with TESSARO_FAKE_HOLD set it stops
// after the last progress line and waits to be cancelled, so that the last
// percent stays on screen to be checked. It answers --version like yt-dlp so
// that the application takes it for an installed one.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--version") return write_all("2023.03.04\n") ? 0 : 1;
  long total = 1'000'000;
  if (const char* wanted = std::getenv("TESSARO_FAKE_LINES")) total = std::atol(wanted);
  long rate = 0;
  if (const char* wanted = std::getenv("TESSARO_FAKE_RATE")) rate = std::atol(wanted);
  const bool hold = std::getenv("TESSARO_FAKE_HOLD") != nullptr;

  // One block of 1000 distinct lines in yt-dlp's own layout, written over and
  // over: formatting each line anew would make this program the bottleneck.
  constexpr int block_lines = 1000;
  std::string block;
  for (int i = 0; i < block_lines; ++i) {
    char line[128];
    int n = std::snprintf(
        line, sizeof line, "[download] %5.1f%% of  512.00MiB at   %6.2fMiB/s ETA %02d:%02d\n",
        i / 10.0, 20.0 + (i % 37) * 0.5, (block_lines - i) / 60 % 60, (block_lines - i) % 60);
    block.append(line, static_cast<std::size_t>(n));
  }
  const std::size_t line_size = block.size() / block_lines;  // every line has the same width

  if (!write_all("[download] Destination: /tmp/fake.mp4\n")) return 1;
  if (rate > 0) {
    // Paced against the start rather than sleeping a fixed step after each
    // line, so the time spent writing does not slow the rate down.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < total; ++i) {
      long due_ns = i * 1'000'000'000L / rate;
      timespec at{start.tv_sec + (start.tv_nsec + due_ns) / 1'000'000'000L,
                  (start.tv_nsec + due_ns) % 1'000'000'000L};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      auto index = static_cast<std::size_t>(i % block_lines);
      if (!write_all(std::string_view(block).substr(index * line_size, line_size))) return 1;
    }
    if (hold) pause();
    return write_all("[download] 100% of  512.00MiB in 00:00:09 at 55.12MiB/s\n") ? 0 : 1;
  }
  for (long left = total; left > 0;) {
    long lines = left < block_lines ? left : block_lines;
    if (!write_all(std::string_view(block).substr(0, static_cast<std::size_t>(lines) * line_size)))
      return 1;
    left -= lines;
  }
  return write_all("[download] 100% of  512.00MiB in 00:00:09 at 55.12MiB/s\n") ? 0 : 1;
}
