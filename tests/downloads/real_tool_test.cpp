// Downloads through Debian's yt-dlp from the loopback media server, with the
// whole command line this program builds: allowed extra arguments reach the
// tool and it still completes; refused ones never run.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "downloads.hpp"
#include "downloads/downloads_support.hpp"
#include "media_fixture.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::Harness;

// The warnings of the "ytdlp" module, written from the download jobs' threads.
class Warnings : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level == spdlog::level::warn && msg.logger_name == "ytdlp")
      texts_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> texts_;
};

class RealDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    auto logger = std::make_shared<spdlog::logger>("tessaro", warnings);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    h.state->settings.with([](AppSettings& s) { s.ytdlp_path = "/usr/bin/yt-dlp"; });
  }
  void TearDown() override { spdlog::set_default_logger(previous); }

  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>();
  test::MediaServer server;
  Harness h;
  const fs::path marker = h.home.path / "pwned";

  DownloadRequest clip(std::vector<std::string> extra) {
    auto req = h.request(server.url("clip.mp4"));
    req.extra_args = std::move(extra);
    return req;
  }
};

TEST_F(RealDownload, AllowedExtraArgumentsReachTheToolAndItCompletes) {
  auto id = h.start(clip({"--retries", "3", "--no-mtime", "--sleep-requests=0", "-N", "2"}));
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
  auto task = h.task(*id);
  ASSERT_TRUE(task.output_path);
  EXPECT_EQ(fs::path(*task.output_path).parent_path(), h.out_dir);
  EXPECT_TRUE(fs::is_regular_file(*task.output_path)) << *task.output_path;
  EXPECT_THAT(warnings->texts(), ::testing::IsEmpty());
}

// The refused pair is left out whole; the download still runs, and the
// command, which yt-dlp would run after the download, never does.
TEST_F(RealDownload, RefusedOptionAndItsValueNeverRun) {
  auto id = h.start(clip({"--exec", "touch " + marker.string(), "--no-mtime"}));
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(
      warnings->texts(),
      ::testing::ElementsAre("已拦截危险参数: --exec", "已拦截危险参数: touch " + marker.string()));
}

// An option in the address's place, with the real address among the extra
// arguments, is refused at the start: no task, no child, no command run.
TEST_F(RealDownload, OptionAsTheAddressIsRefusedAtTheStart) {
  auto req = clip({server.url("clip.mp4")});
  req.url = "--exec=touch " + marker.string();
  auto id = h.start(req);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "无效链接: relative URL without a base");
  EXPECT_TRUE(h.state->downloads.snapshot().tasks.empty());
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tessaro
