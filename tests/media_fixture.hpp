// Loopback test media for the tests that run the real yt-dlp: a small clip,
// a DASH manifest with separate video and audio, and an HLS playlist, made
// by tests/fixtures/make_media.sh and served by tests/fixtures/media_server.py
// on 127.0.0.1 only.
//
//   tessaro::test::MediaServer server;             // or MediaServer(40000)
//   auto url = server.url("dash/manifest.mpd");    // http://127.0.0.1:PORT/dash/...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_scripts.hpp"

namespace tessaro::test {

// The generated media, made once per test process (ffmpeg takes about half
// a second) and removed when the process ends. Throws when ffmpeg fails.
inline const std::filesystem::path& media_dir() {
  static const ScriptedDir media("tessaro-media", "make_media.sh");
  return media.made();
}

inline std::vector<std::string> media_server_args(std::optional<long> throttle) {
  std::vector<std::string> args = {media_dir().string()};
  if (throttle) {
    args.push_back("--throttle");
    args.push_back(std::to_string(*throttle));
  }
  return args;
}

// One server process for the life of the object. `throttle` is in bytes per
// second.
struct MediaServer {
  LoopbackServer loopback;

  explicit MediaServer(std::optional<long> throttle = std::nullopt)
      : loopback("media server", "media_server.py", media_server_args(throttle)) {}

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(loopback.port); }
  // `path` is relative to the media folder, e.g. "clip.mp4" or "hls/index.m3u8".
  std::string url(std::string_view path) const { return base_url() + "/" + std::string(path); }
};

// A forward HTTP proxy on 127.0.0.1 that asks for Basic authentication with
// `user` and `password` (tests/fixtures/auth_proxy.py); `log` receives every
// address it passed on. It fetches only from loopback origins.
struct AuthProxy {
  std::filesystem::path log;
  LoopbackServer loopback;

  AuthProxy(const std::string& user, const std::string& password,
            const std::filesystem::path& log_file)
      : log(log_file),
        loopback("authenticating proxy", "auth_proxy.py", {user, password, log_file.string()}) {}

  // http://USER:PASSWORD@127.0.0.1:PORT, with the parts as given (escape
  // them first where a URL needs it).
  std::string url(const std::string& user, const std::string& password) const {
    return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(loopback.port);
  }
  // The addresses passed on so far, one per line.
  std::string passed_on() const {
    std::error_code ec;
    return std::filesystem::exists(log, ec) ? read_text(log) : std::string();
  }
};

}  // namespace tessaro::test
