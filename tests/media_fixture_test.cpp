// The loopback media server that the yt-dlp tests download from.
#include <gtest/gtest.h>

#include "media_fixture.hpp"
#include "process.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

// curl's status line and body length for one request, as "<status> <bytes>".
std::string fetch(const std::string& url, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  auto captured = test::run_coroutine(run_captured({.program = "/usr/bin/curl", .args = args}));
  if (!captured) return captured.error();
  return captured->out;
}

TEST(MediaServer, ServesFilesRangesAndMisses) {
  test::MediaServer server;
  auto clip_size = std::filesystem::file_size(test::media_dir() / "clip.mp4");
  EXPECT_EQ(fetch(server.url("clip.mp4")), "200 " + std::to_string(clip_size));
  EXPECT_EQ(fetch(server.url("clip.mp4"), {"-H", "Range: bytes=10-19"}), "206 10");
  EXPECT_EQ(fetch(server.url("missing.mp4")), "404 10");
  EXPECT_EQ(fetch(server.url("nomedia.html")).substr(0, 4), "200 ");
  for (const char* made : {"dash/manifest.mpd", "hls/index.m3u8"})
    EXPECT_TRUE(std::filesystem::is_regular_file(test::media_dir() / made)) << made;
}

}  // namespace
}  // namespace tessaro
