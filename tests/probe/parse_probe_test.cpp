#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probe/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using ytdlp::parse_probe_json;

const fs::path kFixtures = fs::path(TESSARO_TESTS_DIR) / "fixtures" / "probe";

VideoInfo parsed(std::string_view json) {
  auto info = parse_probe_json(json);
  EXPECT_TRUE(info) << json;
  return info ? *info : VideoInfo{};
}

VideoInfo defaults() {
  return VideoInfo{.id = "unknown", .title = "(无标题)"};
}

// What Debian's yt-dlp 2023.03.04 printed for a plain mp4 served on loopback:
// the generic extractor knows nothing of the codecs.
TEST(ParseProbeJson, RealOutputForAPlainFile) {
  auto info = parsed(test::read_text(kFixtures / "clip_mp4.json"));
  EXPECT_EQ(info, (VideoInfo{.id = "clip",
                             .title = "clip",
                             .webpage_url = "http://127.0.0.1:43889/clip.mp4",
                             .extractor = "Generic",
                             .formats = {{.format_id = "mp4", .ext = "mp4"}}}));
}

// The same tool on a DASH manifest: separate audio and video formats, in the
// order of the document.
TEST(ParseProbeJson, RealOutputForADashManifest) {
  auto info = parsed(test::read_text(kFixtures / "dash_manifest.json"));
  EXPECT_EQ(info, (VideoInfo{.id = "manifest",
                             .title = "manifest",
                             .webpage_url = "http://127.0.0.1:43889/dash/manifest.mpd",
                             .extractor = "Generic",
                             .formats = {{.format_id = "1",
                                          .ext = "m4a",
                                          .resolution = "audio only",
                                          .acodec = "mp4a.40.2",
                                          .tbr = 64.0,
                                          .format_note = "DASH audio",
                                          .has_audio = true},
                                         {.format_id = "0",
                                          .ext = "mp4",
                                          .resolution = "320x240",
                                          .vcodec = "avc1.42c00c",
                                          .tbr = 140.282,
                                          .format_note = "DASH video",
                                          .has_video = true}}}));
}

TEST(ParseProbeJson, TopLevelFields) {
  struct Case {
    std::string json;
    VideoInfo expected;
  };
  auto with = [](auto change) {
    VideoInfo v = defaults();
    change(v);
    return v;
  };
  for (const auto& c : std::vector<Case>{
           {"{}", defaults()},
           {"[1, 2]", defaults()},
           {"\"text\"", defaults()},
           {"null", defaults()},
           {R"({"id": "abc", "title": "T", "description": "d", "uploader": "u", "channel": "c",
                "duration": 12.5, "thumbnail": "http://t/1.jpg", "webpage_url": "http://w/",
                "view_count": 42, "upload_date": "20240101", "extractor": "youtube",
                "extractor_key": "Youtube", "playlist_count": 3,
                "subtitles": {"zh-Hans": [], "en": [], "ja": {}}, "unknown": [1]})",
            VideoInfo{.id = "abc",
            .title = "T",
            .description = "d",
            .uploader = "u",
            .channel = "c",
            .duration = 12.5,
            .thumbnail = "http://t/1.jpg",
            .webpage_url = "http://w/",
            .view_count = 42,
            .upload_date = "20240101",
            .extractor = "Youtube",
            .playlist_count = 3,
            .subtitles = {"en", "ja", "zh-Hans"}}},
           // Every key with a JSON type other than the one read counts as missing.
           {R"({"id": 5, "title": null, "description": 1, "uploader": [], "channel": {},
                "duration": "12", "thumbnail": true, "webpage_url": 1, "view_count": "3",
                "upload_date": 20240101, "extractor_key": ["x"], "_type": 1,
                "playlist_count": "2", "formats": {"format_id": "a"}, "subtitles": ["en"]})",
            defaults()},
           {R"({"duration": 60, "view_count": 0})", with([](auto& v) {
              v.duration = 60.0;
              v.view_count = 0;
            })},
           {R"({"view_count": 12.0})", defaults()},
           {R"({"view_count": -1})", defaults()},
           {R"({"view_count": 18446744073709551615})",
            with([](auto& v) { v.view_count = 18446744073709551615ull; })},
           {R"({"_type": "playlist", "entries": [{"id": "x"}], "playlist_count": 25})",
            with([](auto& v) {
              v.is_playlist = true;
              v.playlist_count = 25;
            })},
           {R"({"entries": null})", with([](auto& v) { v.is_playlist = true; })},
           {R"({"_type": "playlist"})", with([](auto& v) { v.is_playlist = true; })},
           {R"({"_type": "video"})", defaults()},
           {R"({"playlist_count": 4294967297})", with([](auto& v) { v.playlist_count = 1; })},
           {R"({"playlist_count": -3})", defaults()},
           {R"({"playlist_count": 2.5})", defaults()},
       }) {
    EXPECT_EQ(parsed(c.json), c.expected) << c.json;
  }
}

TEST(ParseProbeJson, FormatFields) {
  struct Case {
    std::string element;
    VideoFormat expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"format_id": "a"})", {.format_id = "a", .ext = "?"}},
           {R"({"format_id": "a", "ext": 3})", {.format_id = "a", .ext = "?"}},
           {R"({"format_id": "a", "ext": "webm", "vcodec": "none", "acodec": "opus"})",
            {.format_id = "a", .ext = "webm", .acodec = "opus", .has_audio = true}},
           {R"({"format_id": "a", "ext": "mp4", "vcodec": "avc1", "acodec": "none"})",
            {.format_id = "a", .ext = "mp4", .vcodec = "avc1", .has_video = true}},
           {R"({"format_id": "a", "ext": "mp4", "vcodec": null, "acodec": "None"})",
            {.format_id = "a", .ext = "mp4", .acodec = "None", .has_audio = true}},
           {R"({"format_id": "a", "ext": "mp4", "height": 720})",
            {.format_id = "a", .ext = "mp4", .resolution = "0x720"}},
           {R"({"format_id": "a", "ext": "mp4", "width": 1280, "height": 720})",
            {.format_id = "a", .ext = "mp4", .resolution = "1280x720"}},
           {R"({"format_id": "a", "ext": "mp4", "width": 1280.5, "height": 720})",
            {.format_id = "a", .ext = "mp4", .resolution = "0x720"}},
           {R"({"format_id": "a", "ext": "mp4", "width": 1280})", {.format_id = "a", .ext = "mp4"}},
           {R"({"format_id": "a", "ext": "mp4", "width": 1280, "height": 720.0})",
            {.format_id = "a", .ext = "mp4"}},
           {R"({"format_id": "a", "ext": "mp4", "resolution": "audio only", "height": 720})",
            {.format_id = "a", .ext = "mp4", .resolution = "audio only"}},
           {R"({"format_id": "a", "ext": "mp4", "resolution": null, "width": 2, "height": 1})",
            {.format_id = "a", .ext = "mp4", .resolution = "2x1"}},
           {R"({"format_id": "a", "ext": "mp4", "filesize": null, "filesize_approx": 1000})",
            {.format_id = "a", .ext = "mp4", .filesize = 1000}},
           {R"({"format_id": "a", "ext": "mp4", "filesize": 5, "filesize_approx": 1000})",
            {.format_id = "a", .ext = "mp4", .filesize = 5}},
           {R"({"format_id": "a", "ext": "mp4", "filesize": -1, "filesize_approx": 10.5})",
            {.format_id = "a", .ext = "mp4"}},
           {R"({"format_id": "a", "ext": "mp4", "fps": 30, "tbr": "1", "format_note": "hd"})",
            {.format_id = "a", .ext = "mp4", .fps = 30.0, .format_note = "hd"}},
       }) {
    auto info = parsed(R"({"formats": [)" + c.element + "]}");
    ASSERT_EQ(info.formats.size(), 1u) << c.element;
    EXPECT_EQ(info.formats[0], c.expected) << c.element;
  }
}

TEST(ParseProbeJson, FormatsMirrorTheDocumentSkippingThoseWithoutAnId) {
  auto info = parsed(R"({"formats": [{"format_id": "b"}, {"ext": "mp4"}, {"format_id": 7},
                                     "x", null, {"format_id": "a"}, {"format_id": "b"}]})");
  std::vector<std::string> ids;
  for (const auto& f : info.formats) ids.push_back(f.format_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(ParseProbeJson, TextThatIsNotOneJsonDocumentIsAnError) {
  for (std::string_view bytes :
       {"", "   \n", "not json", "{", R"({"id": "a"} {"id": "b"})", "{\"id\": \"\xff\"}"}) {
    auto info = parse_probe_json(bytes);
    ASSERT_FALSE(info) << bytes;
    EXPECT_EQ(info.error(), "yt-dlp 返回 JSON 解析失败");
  }
}

}  // namespace
}  // namespace tessaro
