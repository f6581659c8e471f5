// The application's side of tool_upkeep.sh's first comparison: one
// ytdlp::check_status, the call behind check_ytdlp (yt-dlp's version query
// with the JavaScript runtime's queries beside it), set against the version
// query alone, which is all check_ytdlp asked before it looked for a runtime.
// Each run is a process of its own, so no answer is kept from an earlier one.
//
//   status_driver status YTDLP    checks once and prints the status
//   status_driver version YTDLP   asks YTDLP --version once and prints it
#include <cstdio>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "process.hpp"
#include "ytdlp/ytdlp.hpp"

using namespace tessaro;

namespace {

// Made by a function rather than braced inside the co_spawn: g++ 12 destroys
// a braced temporary in a coroutine's arguments twice.
SpawnOptions version_query(const char* program) {
  return {.program = program, .args = {"--version"}, .path_env = ytdlp::enriched_path()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "status" && mode != "version") {
    std::fprintf(stderr, "usage: %s status|version YTDLP\n", argv[0]);
    return 2;
  }
  asio::io_context io;
  if (mode == "status") {
    auto done = asio::co_spawn(io, ytdlp::check_status(argv[2], std::nullopt), asio::use_future);
    io.run();
    std::printf("%s\n", dump_compact(encode(done.get())).c_str());
    return 0;
  }
  auto done = asio::co_spawn(io, run_captured(version_query(argv[2])), asio::use_future);
  io.run();
  auto ran = done.get();
  if (!ran || !ran->status.success()) return 1;
  std::printf("%s", ran->out.c_str());
  return 0;
}
