// The application's side of probe_vs_bare.sh and playlist_probe.sh: one
// ytdlp::probe, the call behind the probe_url command with the default
// settings (no proxy, no browser), timed from outside like the bare yt-dlp
// run it is set against.
//
//   probe_driver YTDLP URL [--playlist] [--warm]
//     probes once (as the whole list with --playlist) and prints the title,
//     for a list the number of entries, and the probe's own time ("probe N s");
//     --warm first asks what a running application has asked already.
#include <chrono>
#include <cstdio>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ytdlp/ytdlp.hpp"

using namespace tessaro;

int main(int argc, char** argv) {
  bool playlist = false, warm = false, usage = argc < 3;
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--playlist")
      playlist = true;
    else if (flag == "--warm")
      warm = true;
    else
      usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: %s YTDLP URL [--playlist] [--warm]\n", argv[0]);
    return 2;
  }
  asio::io_context io;
  // A running application asks for the runtime and yt-dlp's version once and
  // keeps the answers; --warm asks before the clock starts, as its earlier
  // probes or its status check did.
  if (warm) {
    auto asked = asio::co_spawn(io, ytdlp::js_runtime_options(argv[1]), asio::use_future);
    io.run();
    asked.get();
    io.restart();
  }
  const auto start = std::chrono::steady_clock::now();
  auto done =
      asio::co_spawn(io, ytdlp::probe(argv[2], argv[1], std::nullopt, std::nullopt, {}, playlist),
                     asio::use_future);
  io.run();
  auto info = done.get();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!info) {
    std::fprintf(stderr, "probe failed: %s\n", info.error().c_str());
    return 1;
  }
  std::printf("%s\n", info->title.c_str());
  if (info->entries) std::printf("%zu entries\n", info->entries->size());
  std::printf("probe %.3f s\n", took.count());
  return 0;
}
