// The application's side of probe_vs_bare.sh: one ytdlp::probe, the call
// behind the probe_url command with the default settings (no proxy, no
// browser), timed from outside like the bare yt-dlp run it is set against.
//
//   probe_driver YTDLP URL    probes once and prints the title
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ytdlp/ytdlp.hpp"

using namespace tessaro;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s YTDLP URL\n", argv[0]);
    return 2;
  }
  asio::io_context io;
  auto done = asio::co_spawn(io, ytdlp::probe(argv[2], argv[1], std::nullopt, std::nullopt),
                             asio::use_future);
  io.run();
  auto info = done.get();
  if (!info) {
    std::fprintf(stderr, "probe failed: %s\n", info.error().c_str());
    return 1;
  }
  std::printf("%s\n", info->title.c_str());
  return 0;
}
