// Loopback test media for the tests that run the real yt-dlp: a small clip,
// a DASH manifest with separate video and audio, and an HLS playlist, made
// by tests/fixtures/make_media.sh and served by tests/fixtures/media_server.py
// on 127.0.0.1 only.
//
//   tessaro::test::MediaServer server;             // or MediaServer(40000)
//   auto url = server.url("dash/manifest.mpd");    // http://127.0.0.1:PORT/dash/...
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "process.hpp"

namespace tessaro::test {

// The fixture scripts sit next to this header; __FILE__ is absolute because
// the tests add their source folder as an absolute include path.
inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures";
}

namespace media_detail {

struct MediaDir {
  std::filesystem::path path;
  std::string error;  // why the media could not be made; empty on success
  ~MediaDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

inline MediaDir make_media_dir() {
  MediaDir media;
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-media-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    media.error = "mkdtemp failed: " + std::system_category().message(errno);
    return media;
  }
  media.path = pattern;
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      run_captured({.program = "/bin/bash",
                    .args = {(fixture_dir() / "make_media.sh").string(), media.path.string()}}),
      asio::use_future);
  io.run();
  auto captured = done.get();
  if (!captured)
    media.error = "make_media.sh could not start: " + captured.error();
  else if (!captured->status.success())
    media.error = "make_media.sh failed: " + captured->err;
  return media;
}

}  // namespace media_detail

// The generated media, made once per test process (ffmpeg takes about half
// a second) and removed when the process ends. Throws when ffmpeg fails.
inline const std::filesystem::path& media_dir() {
  static const media_detail::MediaDir media = media_detail::make_media_dir();
  if (!media.error.empty()) throw std::runtime_error(media.error);
  return media.path;
}

// One server process for the life of the object, killed with its group when
// the object goes away. `throttle` is in bytes per second.
struct MediaServer {
  asio::io_context io;  // declared first: the child's pipes belong to it
  std::unique_ptr<Child> child;
  int port = 0;

  explicit MediaServer(std::optional<long> throttle = std::nullopt) {
    SpawnOptions options{
        .program = "/usr/bin/env",
        .args = {"python3", (fixture_dir() / "media_server.py").string(), media_dir().string()},
        .pipe_stderr = false};
    if (throttle) {
      options.args.push_back("--throttle");
      options.args.push_back(std::to_string(*throttle));
    }
    auto started = spawn(io.get_executor(), options);
    if (!started) throw std::runtime_error("media server could not start: " + started.error());
    child = std::move(*started);

    // The first line is "PORT <n>"; nothing else is ever written to stdout,
    // so the pipe cannot fill up later.
    std::string first;
    char c = 0;
    boost::system::error_code ec;
    while (first.size() < 64) {
      std::size_t n = child->out->read_some(asio::buffer(&c, 1), ec);
      if (ec || n == 0 || c == '\n') break;
      first.push_back(c);
    }
    constexpr std::string_view prefix = "PORT ";
    if (!first.starts_with(prefix))
      throw std::runtime_error("media server did not report its port: '" + first + "'");
    port = std::stoi(first.substr(prefix.size()));
  }

  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // `path` is relative to the media folder, e.g. "clip.mp4" or "hls/index.m3u8".
  std::string url(std::string_view path) const { return base_url() + "/" + std::string(path); }
};

}  // namespace tessaro::test
