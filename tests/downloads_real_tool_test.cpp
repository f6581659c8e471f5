// Downloads through Debian's yt-dlp from the loopback media server, with the
// whole command line this program builds: allowed extra arguments reach the
// tool and it still completes; refused ones never run.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "commands.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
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

// The kinds of the streams in a media file ("video", "audio", "subtitle"),
// as ffprobe names them.
std::vector<std::string> stream_kinds(const fs::path& file) {
  auto ran = test::run_coroutine(
      run_captured({.program = "/usr/bin/ffprobe",
                    .args = {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                             file.string()}}));
  EXPECT_TRUE(ran && ran->status.success()) << file;
  std::vector<std::string> kinds;
  if (!ran) return kinds;
  std::istringstream lines(ran->out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) kinds.push_back(line);
  return kinds;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::ranges::sort(files);
  return files;
}

// A page of three videos, probed as the list card does it, and two of its
// entries started in one batch as the list's tasks: they run from the
// entries' own addresses and end in the list's folder.
TEST_F(RealDownload, TwoEntriesOfAListEndInTheListsFolder) {
  auto info = boost::asio::co_spawn(h.runtime.io,
                                    probe_url(*h.state, server.url("list.html"), /*playlist=*/true),
                                    boost::asio::use_future)
                  .get();
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->entries);
  ASSERT_EQ(info->entries->size(), 3u);
  std::vector<Json> requests;
  for (std::size_t at : {0u, 2u}) {
    const PlaylistEntry& entry = (*info->entries)[at];
    ASSERT_TRUE(entry.url);
    auto request = h.request(*entry.url);
    request.title = entry.title;
    request.playlist_title = "测试/列表";
    requests.push_back(encode(request));
  }
  auto answer = boost::asio::co_spawn(h.runtime.io, start_downloads(h.state, requests),
                                      boost::asio::use_future)
                    .get();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  const fs::path folder = h.out_dir / "测试_列表";
  std::vector<fs::path> outputs;
  for (const auto& id : *answer) {
    ASSERT_TRUE(id.is_string()) << *answer;
    auto events = h.recorder.until_final(id);
    ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
    auto task = h.task(id);
    ASSERT_TRUE(task.output_path);
    outputs.emplace_back(*task.output_path);
  }
  std::ranges::sort(outputs);
  EXPECT_EQ(outputs, (std::vector<fs::path>{folder / "one.mp4", folder / "three.mp4"}));
  EXPECT_EQ(files_in(folder), outputs);
  for (const auto& file : outputs)
    EXPECT_THAT(stream_kinds(file), ::testing::ElementsAre("video", "audio")) << file;
}

// Subtitles switched on: beside the file as .vtt, and inside it as well when
// embedding is on (yt-dlp keeps the written file because it was asked for).
TEST_F(RealDownload, SubtitlesBesideTheFileOrEmbedded) {
  struct Case {
    bool embed;
    std::vector<std::string> kinds;
  };
  for (const auto& c :
       std::vector<Case>{{false, {"video", "audio"}}, {true, {"video", "audio", "subtitle"}}}) {
    SCOPED_TRACE(c.embed);
    const fs::path folder = h.out_dir / (c.embed ? "embedded" : "beside");
    auto request = h.request(server.url("subs.html"));
    request.output_dir = folder.string();
    request.subtitles = {
        .enabled = true, .auto_generated = false, .embed = c.embed, .languages = {"en", "ja"}};
    auto id = h.start(request);
    ASSERT_TRUE(id) << id.error();
    auto events = h.recorder.until_final(*id);
    ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
    auto task = h.task(*id);
    ASSERT_TRUE(task.output_path);
    const fs::path file(*task.output_path);
    // The generic reader numbers a page's one video: "带字幕 (1)".
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(file.filename().string().starts_with("带字幕")) << file;
    EXPECT_EQ(stream_kinds(file), c.kinds);
    fs::path vtt = file;
    vtt.replace_extension(".en.vtt");
    ASSERT_TRUE(fs::exists(vtt)) << vtt;
    EXPECT_THAT(test::read_text(vtt), ::testing::HasSubstr("Hello"));
  }
}

// File names hold at most 255 bytes, and the 300 Chinese characters of this
// title are 900: the title is cut to its share, between two characters. Over
// DASH the two parts are fetched in fragments under longer working names
// (".f<id>.mp4.part-Frag<n>") and merged, all within the same 255 bytes.
TEST_F(RealDownload, LongChineseTitleDownloadsUnderABoundedName) {
  for (const std::string page : {"longtitle.html", "longdash.html"}) {
    SCOPED_TRACE(page);
    const fs::path folder = h.out_dir / fs::path(page).stem();
    auto request = h.request(server.url(page));
    request.output_dir = folder.string();
    auto id = h.start(request);
    ASSERT_TRUE(id) << id.error();
    auto events = h.recorder.until_final(*id);
    ASSERT_EQ(events.back().status, TaskStatus::completed) << events.back().message.value_or("");
    auto task = h.task(*id);
    ASSERT_TRUE(task.output_path);
    const fs::path file(*task.output_path);
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_GT(fs::file_size(file), 0u);
    const std::string name = file.filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_NO_THROW((void)Json(name).dump()) << "not UTF-8: " << name;
    // The title's beginning, so the name is the cut title and not a fallback.
    EXPECT_TRUE(name.starts_with("一丁丂七丄丅丆万丈三")) << name;
    EXPECT_TRUE(name.ends_with(".mp4")) << name;
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path(), file) << "left over: " << entry.path();
  }
}

// yt-dlp widens each "/" of a title to a 3-byte character after the cut, so
// 200 of them still outgrow a name: the failure is explained, not raw.
TEST_F(RealDownload, NameThatStillOutgrowsTheSystemIsExplained) {
  auto id = h.start(h.request(server.url("slashes.html")));
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::failed);
  EXPECT_THAT(h.task(*id).error.value_or(""), ::testing::StartsWith("文件名过长"));
}

// A folder with no room left, made without mounting anything: the file
// yt-dlp writes into is a link to /dev/full, on which every write fails with
// "No space left on device".
TEST_F(RealDownload, FullFolderIsExplained) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(h.out_dir);
  fs::create_symlink("/dev/full", h.out_dir / "clip.mp4.part");
  auto id = h.start(clip({}));
  ASSERT_TRUE(id) << id.error();
  auto events = h.recorder.until_final(*id);
  ASSERT_EQ(events.back().status, TaskStatus::failed);
  EXPECT_THAT(h.task(*id).error.value_or(""), ::testing::StartsWith("磁盘空间不足"));
}

}  // namespace
}  // namespace tessaro
