// What one line of yt-dlp's standard output says about a download.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

void PrintTo(const ParsedProgress& p, std::ostream* os) {
  auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; };
  *os << "{percent " << (p.percent ? std::to_string(*p.percent) : "-") << ", size_total "
      << text(p.size_total) << ", speed " << text(p.speed) << ", eta " << text(p.eta)
      << ", output_path " << text(p.output_path) << ", size_downloaded " << text(p.size_downloaded)
      << ", postprocessing " << p.postprocessing << "}";
}

namespace {

struct Case {
  std::string_view line;
  ParsedProgress want;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.line << '"';
}

// A progress report: percent, total, speed and ETA as printed.
ParsedProgress report(std::optional<double> pct, std::optional<std::string> total,
                      std::optional<std::string> speed, std::optional<std::string> eta) {
  return {.percent = pct, .size_total = total, .speed = speed, .eta = eta};
}
ParsedProgress writing(std::string path) {
  return {.output_path = path};
}
ParsedProgress postprocessing_into(std::string path) {
  return {.output_path = path, .postprocessing = true};
}
const ParsedProgress postprocessing_only{.postprocessing = true};
const ParsedProgress nothing{};

// Lines captured from Debian's yt-dlp 2023.03.04 with "--newline --progress"
// against tests/fixtures/media_server.py serving tests/fixtures/make_media.sh's
// media: clip.mp4 (direct, also throttled and with --embed-metadata),
// dash/manifest.mpd (two formats merged), hls/index.m3u8 (fragments; with one
// segment deleted for the retries) and clip.mp4 with "-x --audio-format mp3".
const Case captured[] = {
    {"[generic] Extracting URL: http://127.0.0.1:34959/clip.mp4", nothing},
    {"[info] clip: Downloading 1 format(s): mp4", nothing},
    {"[download] Destination: clip.mp4", writing("clip.mp4")},
    {"[download]   1.3% of   76.32KiB at  Unknown B/s ETA Unknown",
     report(1.3, "76.32KiB", "Unknown B/s", "Unknown")},
    {"[download]   9.2% of   76.32KiB at   66.24KiB/s ETA 00:01",
     report(9.2, "76.32KiB", "66.24KiB/s", "00:01")},
    {"[download]  82.5% of   76.32KiB at   57.41MiB/s ETA 00:00",
     report(82.5, "76.32KiB", "57.41MiB/s", "00:00")},
    // The closing report: "in" and the elapsed time stop the optional parts,
    // so the average speed after it is not taken as the current speed.
    {"[download] 100% of   76.32KiB in 00:00:00 at 19.97MiB/s",
     report(100.0, "76.32KiB", std::nullopt, std::nullopt)},
    {"WARNING: [generic] Falling back on generic information extractor", nothing},
    {"[dashsegments] Total fragments: 4", nothing},
    {"[download] Destination: dash.f0.mp4", writing("dash.f0.mp4")},
    {"[download]  25.0% of ~   3.15KiB at  350.73KiB/s ETA 00:00 (frag 0/4)",
     report(25.0, "3.15KiB", "350.73KiB/s", "00:00")},
    {"[download] 100.0% of ~  51.37KiB at    1.46MiB/s ETA 00:00 (frag 4/4)",
     report(100.0, "51.37KiB", "1.46MiB/s", "00:00")},
    {"[Merger] Merging formats into \"dash.mp4\"", postprocessing_into("dash.mp4")},
    {"Deleting original file dash.f0.mp4 (pass -k to keep)", nothing},
    {"[hlsnative] Total fragments: 3", nothing},
    {"[download]  33.3% of ~  85.37KiB at    7.75MiB/s ETA 00:00 (frag 1/3)",
     report(33.3, "85.37KiB", "7.75MiB/s", "00:00")},
    {"[download] Got error: HTTP Error 404: Not Found. Retrying fragment 2 (1/2)...", nothing},
    {"[download] fragment not found; Skipping fragment 2 ...", nothing},
    {"[FixupM3u8] Fixing MPEG-TS in MP4 container of \"hls.mp4\"", postprocessing_only},
    {"[Metadata] Adding metadata to \"slow.mp4\"", postprocessing_only},
    {"[ExtractAudio] Destination: audio.mp3", postprocessing_into("audio.mp3")},
};

const Case edge_cases[] = {
    {"[download]  45.3% of ~ 120.50MiB at  2.30MiB/s ETA 00:47",
     report(45.3, "120.50MiB", "2.30MiB/s", "00:47")},
    {"[download]   0.0% of 10.00MiB at Unknown B/s ETA Unknown",
     report(0.0, "10.00MiB", "Unknown B/s", "Unknown")},
    {"[download] 100% of 10.00MiB in 00:00:03",
     report(100.0, "10.00MiB", std::nullopt, std::nullopt)},
    {"[download]  50.0% of 10.00MiB", report(50.0, "10.00MiB", std::nullopt, std::nullopt)},
    {"[download]  50.0% of 10.00MiB ETA 00:05", report(50.0, "10.00MiB", std::nullopt, "00:05")},
    // An ETA that is neither digits nor "Unknown" leaves the ETA out, not the line.
    {"[download]  12.0% of 10.00MiB at 1.00MiB/s ETA --:--",
     report(12.0, "10.00MiB", "1.00MiB/s", std::nullopt)},
    {"[download]  12.0% of 1.5GB at 3MB/s", report(12.0, "1.5GB", "3MB/s", std::nullopt)},
    // Not a number: the percentage is left out but the rest of the report counts.
    {"[download] 1.2.3% of 10.00MiB at 1.00MiB/s ETA 00:05",
     report(std::nullopt, "10.00MiB", "1.00MiB/s", "00:05")},
    {"[download] .% of 10.00MiB", report(std::nullopt, "10.00MiB", std::nullopt, std::nullopt)},
    {"[download] 10.00MiB in 00:00:03", {.percent = 100.0, .size_downloaded = "10.00MiB"}},
    {"[download] Destination: /tmp/a.f137.mp4", writing("/tmp/a.f137.mp4")},
    {"[download] Destination:   /tmp/with space.mp4  ", writing("/tmp/with space.mp4")},
    {"[download] Destination: /tmp/视频\u3000", writing("/tmp/视频")},
    {"[Merger] Merging formats into \"/tmp/a.mp4\"", postprocessing_into("/tmp/a.mp4")},
    {"[Merger] Merging formats into \"/tmp/say \"hi\".mp4\"",
     postprocessing_into("/tmp/say \"hi\".mp4")},
    // Without the quotes the merge pattern fails; the marker still counts.
    {"[Merger] Merging formats into /tmp/a.mp4", postprocessing_only},
    {"[ExtractAudio] Destination: /tmp/a.mp3", postprocessing_into("/tmp/a.mp3")},
    {"[ExtractAudio] Not converting audio /tmp/a.mp3; file is already in target format mp3",
     postprocessing_only},
    {"[FixupM3u8] Fixing MPEG-TS in MP4 container of \"/tmp/a.mp4\"", postprocessing_only},
    {"[FixupDuplicateMoov] Fixing duplicate MOOV atoms", postprocessing_only},
    {"[EmbedSubtitle] Embedding subtitles in \"/tmp/a.mp4\"", postprocessing_only},
    {"[Metadata] Adding metadata to \"/tmp/a.mp4\"", postprocessing_only},
    {"[youtube] abc: Downloading webpage", nothing},
    {"   ", nothing},
    {"", nothing},
    // Only the progress and finished-size patterns are anchored at the start.
    {" [download]  50.0% of 10.00MiB", nothing},
    {"note: [download] Destination: /tmp/a.mp4", writing("/tmp/a.mp4")},
    // Case matters, for the patterns and the markers alike.
    {"[Download]  50.0% of 10.00MiB", nothing},
    {"[merger] Merging formats into \"/tmp/a.mp4\"", nothing},
};

class ParseProgressLine : public ::testing::TestWithParam<Case> {};

TEST_P(ParseProgressLine, SaysWhatTheLineSays) {
  EXPECT_EQ(parse_progress_line(GetParam().line), GetParam().want) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Captured, ParseProgressLine, ::testing::ValuesIn(captured));
INSTANTIATE_TEST_SUITE_P(EdgeCases, ParseProgressLine, ::testing::ValuesIn(edge_cases));

}  // namespace
}  // namespace tessaro::ytdlp
