// The real yt-dlp against the loopback media: its standard output, read with
// make_reader and read_lines and parsed line by line, must tell where the
// file goes, how far the download is and when post-processing runs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "media_fixture.hpp"
#include "test_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

// Runs the installed yt-dlp as a child process against a local media server and checks what the
// line parser makes of its real output. download() builds the command line, drains both pipes and
// returns the exit status, the raw lines, one parsed record per line and the error text. paths()
// and percents() then reduce the records to the sequences that the tests compare. Each test gets
// its own temporary home and server, and is skipped where the program is missing.
const std::filesystem::path ytdlp_program = "/usr/bin/yt-dlp";

// `lines` and `parsed` grow together, so the same index in both means the same line; the HLS test
// relies on that.
struct Download {
  ExitStatus status;
  std::vector<std::string> lines;  // standard output
  std::vector<ParsedProgress> parsed;
  std::string err;
};

// `extra` goes after the fixed options and before the URL. If the program cannot be started, the
// test is marked as failed and an empty Download comes back, because the ASSERT macros cannot be
// used in a function that returns a value.
Download download(const std::string& url, const std::filesystem::path& out_template,
                  std::vector<std::string> extra = {}) {
  using namespace asio::experimental::awaitable_operators;
  // "--newline" ends each progress update with a line break instead of redrawing one line, which
  // reading by lines depends on. "--ignore-config" keeps a local configuration from changing the
  // output.
  std::vector<std::string> args = {"--newline",      "--progress", "--ignore-config",
                                   "--no-cache-dir", "-o",         out_template.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);

  // Declared before the child, so it is destroyed after the child that was spawned on its
  // executor.
  asio::io_context io;
  Download d;
  auto started = spawn(io.get_executor(), {.program = ytdlp_program, .args = args});
  if (!started) {
    ADD_FAILURE() << started.error();
    return d;
  }
  Child& child = **started;
  Readers readers = make_reader(child);
  d.status = test::run_coroutine(io, [&]() -> asio::awaitable<ExitStatus> {
    // Both pipes are read at the same time: if one were left until the other ended, the child
    // could fill it and block, and neither side would go on.
    co_await (read_lines(std::move(*readers.out),
                         [&](std::string_view line) {
                           d.lines.emplace_back(line);
                           d.parsed.push_back(parse_progress_line(line));
                         }) &&
              read_lines(std::move(*readers.err),
                         [&](std::string_view line) { d.err.append(line).append("\n"); }));
    // Reached only when both streams have ended, so the status comes with the complete output.
    co_return co_await wait_exit(*started);
  }());
  return d;
}

// Keeps the order of the output. A DASH run gives dash.f0.mp4 and dash.f1.m4a for false, and
// dash.mp4 for true. A fixup line sets the flag but names no path, so it adds nothing.
std::vector<std::string> paths(const Download& d, bool postprocessing) {
  std::vector<std::string> found;
  for (const auto& p : d.parsed)
    if (p.output_path && p.postprocessing == postprocessing) found.push_back(*p.output_path);
  return found;
}

// Lines without a percentage are passed over, so the last element is the last figure reported,
// whatever lines follow it.
std::vector<double> percents(const Download& d) {
  std::vector<double> found;
  for (const auto& p : d.parsed)
    if (p.percent) found.push_back(*p.percent);
  return found;
}

class YtDlpOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ytdlp_program)) GTEST_SKIP() << "yt-dlp is not installed";
  }
  test::TempHome home;  // yt-dlp's own cache and config stay out of the real home
  test::MediaServer server;
  // Initialised from `home`, so it has to stay declared after it.
  std::filesystem::path dir = home.path / "out";
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(YtDlpOutput, DirectFileReportsItsPathAndEndsAtOneHundred) {
  auto d = download(server.url("clip.mp4"), dir / "clip.%(ext)s");
  ASSERT_TRUE(d.status.success()) << d.err;
  EXPECT_THAT(paths(d, false), ElementsAre((dir / "clip.mp4").string()));
  EXPECT_THAT(paths(d, true), IsEmpty());
  auto pct = percents(d);
  ASSERT_FALSE(pct.empty());
  EXPECT_EQ(pct.back(), 100.0);
  EXPECT_TRUE(std::ranges::is_sorted(pct)) << "one file only goes forward";
  // The empty path list above would miss post-processing lines that name no path; this rules those
  // out too.
  EXPECT_TRUE(std::ranges::none_of(d.parsed, &ParsedProgress::postprocessing));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "clip.mp4"));
}

TEST_F(YtDlpOutput, DashWritesTwoFormatsThenMergesThem) {
  auto d = download(server.url("dash/manifest.mpd"), dir / "dash.%(ext)s");
  ASSERT_TRUE(d.status.success()) << d.err;
  // Each format goes to its own file, with the format's id before the extension, and only the
  // merge uses the plain name. The percentages start again with the second format, so their order
  // is not checked here.
  EXPECT_THAT(paths(d, false),
              ElementsAre((dir / "dash.f0.mp4").string(), (dir / "dash.f1.m4a").string()));
  EXPECT_THAT(paths(d, true), ElementsAre((dir / "dash.mp4").string()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "dash.mp4"));
  // The progress reports carry a size estimate and a speed.
  auto estimate = std::ranges::find_if(d.parsed, [](const auto& p) { return p.speed.has_value(); });
  // An assertion that stops the test, because the next line dereferences the iterator.
  ASSERT_NE(estimate, d.parsed.end());
  EXPECT_TRUE(estimate->size_total && estimate->size_total->ends_with("iB"));
}

TEST_F(YtDlpOutput, HlsFragmentReportsAreProgressAndTheFixupIsPostprocessing) {
  auto d = download(server.url("hls/index.m3u8"), dir / "hls.%(ext)s");
  ASSERT_TRUE(d.status.success()) << d.err;
  // Without this flag the loop would pass on output that has no fragment reports at all.
  bool fragment_report = false;
  for (std::size_t i = 0; i < d.lines.size(); ++i)
    if (d.lines[i].find("(frag ") != std::string::npos) {
      fragment_report = true;
      EXPECT_TRUE(d.parsed[i].percent && d.parsed[i].size_total && d.parsed[i].eta) << d.lines[i];
    }
  EXPECT_TRUE(fragment_report) << ::testing::PrintToString(d.lines);
  EXPECT_TRUE(std::ranges::any_of(d.parsed, &ParsedProgress::postprocessing))
      << ::testing::PrintToString(d.lines);
  EXPECT_EQ(percents(d).back(), 100.0);
}

// The finished file's channel must not cost the live display anything:
// "--print" would make yt-dlp quiet (no destination or merge lines), while
// "--print-to-file" writes to the file and leaves the output as it was.
TEST_F(YtDlpOutput, FinalPathFileLeavesTheProgressLinesAsTheyWere) {
  // The same nonce must go into the arguments and into final_path() below.
  const std::string nonce = new_run_nonce();
  const auto report = home.path / "run" / "final-path";
  auto d = download(server.url("dash/manifest.mpd"), dir / "dash.%(ext)s",
                    final_path_args(nonce, report));
  ASSERT_TRUE(d.status.success()) << d.err;
  EXPECT_THAT(paths(d, false),
              ElementsAre((dir / "dash.f0.mp4").string(), (dir / "dash.f1.m4a").string()));
  EXPECT_THAT(paths(d, true), ElementsAre((dir / "dash.mp4").string()));
  EXPECT_TRUE(std::ranges::any_of(d.parsed, [](const auto& p) { return p.speed.has_value(); }));
  EXPECT_EQ(percents(d).back(), 100.0);
  EXPECT_EQ(final_path(test::read_text(report), nonce, dir), (dir / "dash.mp4").string());
}

TEST_F(YtDlpOutput, AudioExtractionNamesTheConvertedFile) {
  const std::string nonce = new_run_nonce();
  const auto report = home.path / "run" / "final-path";
  auto extra = final_path_args(nonce, report);
  // yt-dlp fills in the template twice: audio.mp4 for the download and audio.mp3 for the
  // conversion, and only the second counts as post-processing.
  extra.insert(extra.end(), {"-x", "--audio-format", "mp3"});
  auto d = download(server.url("clip.mp4"), dir / "audio.%(ext)s", extra);
  ASSERT_TRUE(d.status.success()) << d.err;
  EXPECT_THAT(paths(d, true), ElementsAre((dir / "audio.mp3").string()));
  // The file names the converted file, not the download it came from.
  EXPECT_EQ(final_path(test::read_text(report), nonce, dir), (dir / "audio.mp3").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "audio.mp3"));
}

}  // namespace
}  // namespace tessaro::ytdlp
