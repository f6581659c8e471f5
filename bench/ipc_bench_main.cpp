// The real window around the round-trip page of bench/ipc_page. The page calls
// in a tight loop and every call writes two debug lines, so the log goes to a
// file through stdio's buffer, flushed once a second, rather than to the
// unbuffered standard error: a line then costs a copy, not a system call.
//
// usage: ipc_bench_app LOG_FILE
#include <chrono>
#include <cstdio>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "shell/entry.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG_FILE\n", argv[0]);
    return 2;
  }
  // Debug level: the page reports its figures as a command name, which is
  // logged only there.
  spdlog::set_default_logger(spdlog::basic_logger_mt("tessaro", argv[1], true));
  spdlog::set_level(spdlog::level::debug);
  spdlog::flush_every(std::chrono::seconds(1));
  int status = 0;
  {
    tessaro::Runtime runtime(2);
    status = tessaro::shell::run_window(runtime);
  }
  spdlog::shutdown();
  return status;
}
