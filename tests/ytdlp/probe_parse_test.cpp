/*
 * These tests pin how the JSON that yt-dlp prints becomes a VideoInfo with its formats and
 * playlist entries. Two recorded outputs come first, then tables that pair a small document with
 * the full value expected from it. One rule runs through them: a value of the wrong type is
 * treated as missing and does not fail the parse, while text that is not exactly one JSON document
 * gives an error. Most tests go through parsed(), which reports an unexpected error and carries
 * on; those that need the probed address or the error itself call parse_probe_json directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ytdlp/probe_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using ytdlp::parse_probe_json;

// Built from a path fixed at compile time, so the tests do not depend on the directory they are
// started from.
const fs::path kFixtures = fs::path(TESSARO_TESTS_DIR) / "fixtures" / "probe";

// For input that must parse. A failure is recorded without stopping the test, because GoogleTest's
// ASSERT macros cannot be used in a function that returns a value; the empty VideoInfo spares the
// caller from reading a missing result.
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
  // Format "1" stands before "0", so sorting by id would break this. Comparing whole structs also
  // checks that the audio format has no vcodec and the video format no acodec.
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
  // Lets a row state only how it departs from the defaults. The parameter is auto because each
  // lambda passed in has its own type.
  auto with = [](auto change) {
    VideoInfo v = defaults();
    change(v);
    return v;
  };
  // Valid JSON that is not an object gives the defaults, not an error. In the full row
  // extractor_key wins over extractor, hence "Youtube", and subtitles keeps just the language
  // keys, sorted, even where their lists are empty.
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
              // A whole number is accepted for a duration, and a view count of 0 is a real value,
              // distinct from none. The rows after this one show that 12.0 and -1 are no view
              // counts, while the largest unsigned 64-bit number is kept exactly.
              v.duration = 60.0;
              v.view_count = 0;
            })},
           {R"({"view_count": 12.0})", defaults()},
           {R"({"view_count": -1})", defaults()},
           {R"({"view_count": 18446744073709551615})",
            with([](auto& v) { v.view_count = 18446744073709551615ull; })},
           {R"({"_type": "playlist", "entries": [{"id": "x"}], "playlist_count": 25})",
            with([](auto& v) {
              // The stated playlist_count of 25 stands although only one entry is listed. Either
              // the playlist type or the mere presence of an entries key, even a null one, marks a
              // playlist.
              v.is_playlist = true;
              v.playlist_count = 25;
              v.entries = std::vector<PlaylistEntry>{{.id = "x"}};
            })},
           {R"({"entries": null})", with([](auto& v) { v.is_playlist = true; })},
           {R"({"_type": "playlist"})", with([](auto& v) { v.is_playlist = true; })},
           {R"({"_type": "video"})", defaults()},
           {R"({"playlist_count": 4294967297})", with([](auto& v) { v.playlist_count = 1; })},
           {R"({"playlist_count": -3})", defaults()},
           {R"({"playlist_count": 2.5})", defaults()},
       }) {
    // For playlist_count, 4294967297 is 2^32 + 1 and comes back as 1 in the 32-bit field, while
    // negative and fractional numbers leave it absent.
    EXPECT_EQ(parsed(c.json), c.expected) << c.json;
  }
}

// A flat listing's entries, read against the list's page (or the probed
// address when the answer names none).
TEST(ParseProbeJson, ListEntries) {
  using Entries = std::vector<PlaylistEntry>;
  const std::string yt = "https://www.youtube.com/watch?v=";
  struct Case {
    std::string label;
    std::string json;
    // No value means the document had no list of entries; an empty vector means it had one with
    // nothing in it.
    std::optional<Entries> entries;
    // The document's own playlist_count if it gives one, otherwise the number of entries kept: 9
    // in the mistyped row, although only two entries survive there.
    std::optional<std::uint32_t> count;
  };
  // Addresses resolve as links on the list's page: from /p/index.html?x=1, "../up/b.mp4" gives
  // /up/b.mp4 and "?page=2" replaces just the query. Host case and the default port are
  // normalised. For Youtube entries a malformed url falls back to a valid id, and if neither is
  // valid the url stays empty. With another ie_key the same text is an ordinary relative link.
  // Thumbnails are not resolved, and the last element that has a url wins, so "small" is taken
  // when what follows it has none.
  for (const auto& c : std::vector<Case>{
           {"a single video has none", R"({"id": "v"})", std::nullopt, std::nullopt},
           {"entries of another type are none", R"({"entries": {"id": "x"}})", std::nullopt,
            std::nullopt},
           {"an empty list", R"({"_type": "playlist", "entries": []})", Entries{}, 0},
           {"every field, in order",
            R"({"webpage_url": "https://list.example/p/all", "entries": [
                 {"id": "a", "url": "https://v.example/a", "title": "甲", "duration": 61.5,
                  "thumbnail": "https://i.example/a.jpg"},
                 {"id": "b", "url": "https://v.example/b", "title": "乙"}]})",
            Entries{{.id = "a",
            .url = "https://v.example/a",
            .title = "甲",
            .duration = 61.5,
            .thumbnail = "https://i.example/a.jpg"},
                    {.id = "b", .url = "https://v.example/b", .title = "乙"}},
            2},
           {"missing and mistyped fields are absent; non-objects are skipped",
            R"({"webpage_url": "https://list.example/p/", "playlist_count": 9, "entries": [
                 {}, 3, "https://v.example/x", null, [{"id": "n"}],
                 {"id": 7, "url": 8, "title": [], "duration": "60", "thumbnail": {}}]})",
            Entries{{}, {}}, 9},
           {"relative, scheme-relative and absolute-path addresses",
            R"({"webpage_url": "https://list.example/p/index.html?x=1", "entries": [
                 {"url": "clip.mp4?a"}, {"url": "../up/b.mp4"}, {"url": "/root/c"},
                 {"url": "//cdn.example/d.mp4"}, {"url": "?page=2"},
                 {"url": "HTTP://V.Example:80/e"}]})",
            Entries{{.url = "https://list.example/p/clip.mp4?a"},
                    {.url = "https://list.example/up/b.mp4"},
                    {.url = "https://list.example/root/c"},
                    {.url = "https://cdn.example/d.mp4"},
                    {.url = "https://list.example/p/index.html?page=2"},
                    {.url = "http://v.example/e"}},
            6},
           {"the probed address when the list names no page", R"({"entries": [{"url": "x/y"}]})",
            Entries{{.url = "http://127.0.0.1:8000/lists/x/y"}}, 1},
           {"webpage_url when there is no url, a non-web scheme kept for the page to grey",
            R"({"webpage_url": "https://list.example/", "entries": [
                 {"webpage_url": "https://v.example/w"}, {"url": "", "webpage_url": "w2"},
                 {"url": "ftp://files.example/f"}]})",
            Entries{{.url = "https://v.example/w"},
                    {.url = "https://list.example/w2"},
                    {.url = "ftp://files.example/f"}},
            3},
           {"bare YouTube ids become watch addresses only when they are ids",
            R"({"webpage_url": "https://www.youtube.com/playlist?list=PL1", "entries": [
                 {"id": "dQw4w9WgXcQ", "url": "dQw4w9WgXcQ", "ie_key": "Youtube"},
                 {"id": "jNQXAC9IVRw", "url": "bad id", "ie_key": "Youtube"},
                 {"id": "short", "url": "short", "ie_key": "Youtube"},
                 {"id": "a\"b&c=d--x", "url": "a\"b&c=d--x", "ie_key": "Youtube"},
                 {"id": "dQw4w9WgXcQ", "url": "dQw4w9WgXcQ", "ie_key": "Other"},
                 {"url": "https://www.youtube.com/watch?v=abc", "ie_key": "Youtube"}]})",
            Entries{{.id = "dQw4w9WgXcQ", .url = yt + "dQw4w9WgXcQ"},
                    {.id = "jNQXAC9IVRw", .url = yt + "jNQXAC9IVRw"},
                    {.id = "short"},
                    {.id = "a\"b&c=d--x"},
                    {.id = "dQw4w9WgXcQ", .url = "https://www.youtube.com/dQw4w9WgXcQ"},
                    {.url = "https://www.youtube.com/watch?v=abc"}},
            6},
           {"thumbnail, else the last of the thumbnails",
            R"({"webpage_url": "https://list.example/", "entries": [
                 {"thumbnail": "t0", "thumbnails": [{"url": "t1"}]},
                 {"thumbnails": [{"url": "small"}, {"url": "big"}]},
                 {"thumbnails": [{"url": "small"}, 5, {"id": "no url"}]},
                 {"thumbnails": "big"}]})",
            Entries{{.thumbnail = "t0"}, {.thumbnail = "big"}, {.thumbnail = "small"}, {}}, 4},
       }) {
    // Adds the row's label to any failure below, which matters because the ASSERT would end the
    // whole test at that row.
    SCOPED_TRACE(c.label);
    // The second argument is the probed address, used as the base only when the document has no
    // webpage_url: "x/y" against /lists/page becomes /lists/x/y.
    auto info = parse_probe_json(c.json, "http://127.0.0.1:8000/lists/page");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->entries, c.entries);
    EXPECT_EQ(info->playlist_count, c.count);
  }
}

// A list longer than any page shows keeps its first entries only.
TEST(ParseProbeJson, ListEntriesAreCapped) {
  // In nlohmann's brace syntax a list made up of pairs that each start with a string becomes an
  // object, so this is a document with two keys.
  nlohmann::json doc = {{"webpage_url", "https://list.example/"},
                        {"entries", nlohmann::json::array()}};
  // Five entries more than the limit, numbered from 0 so that the last id shows which end was cut.
  for (int i = 0; i < 10'005; ++i) doc["entries"].push_back({{"id", std::to_string(i)}});
  auto info = parse_probe_json(doc.dump());
  // Both levels are checked before use: the parse may fail, and entries may be absent.
  ASSERT_TRUE(info && info->entries);
  ASSERT_EQ(info->entries->size(), 10'000u);
  EXPECT_EQ(info->entries->back().id, "9999");
  // Without a playlist_count in the document the count follows the entries kept, not the 10,005
  // that were listed.
  EXPECT_EQ(info->playlist_count, 10'000u);
}

TEST(ParseProbeJson, FormatFields) {
  struct Case {
    // One element of the formats array as JSON text; the loop wraps it into a document.
    std::string element;
    VideoFormat expected;
  };
  // Only the exact text "none" means a stream is absent; "None" passes as a codec name. A
  // resolution text wins, otherwise one is built from whole numbers and needs a height: height 720
  // alone gives "0x720", width 1280 alone gives nothing, and a width of 1280.5 counts as 0.
  // filesize_approx is used only when filesize is unusable, and has to be a whole number itself. A
  // missing or mistyped ext becomes "?".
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
    // Must stop here on a wrong size, since the next line reads element 0.
    ASSERT_EQ(info.formats.size(), 1u) << c.element;
    EXPECT_EQ(info.formats[0], c.expected) << c.element;
  }
}

TEST(ParseProbeJson, FormatsMirrorTheDocumentSkippingThoseWithoutAnId) {
  // Of seven elements three survive. An id of the number 7 counts as no id, and the repeated "b"
  // is kept, so ids in the result need not be unique.
  auto info = parsed(R"({"formats": [{"format_id": "b"}, {"ext": "mp4"}, {"format_id": 7},
                                     "x", null, {"format_id": "a"}, {"format_id": "b"}]})");
  std::vector<std::string> ids;
  for (const auto& f : info.formats) ids.push_back(f.format_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
}

// Besides empty and broken text, this covers two objects in a row and a string holding a byte that
// is not valid UTF-8.
TEST(ParseProbeJson, TextThatIsNotOneJsonDocumentIsAnError) {
  for (std::string_view bytes :
       {"", "   \n", "not json", "{", R"({"id": "a"} {"id": "b"})", "{\"id\": \"\xff\"}"}) {
    auto info = parse_probe_json(bytes);
    // The error may be read only once it is certain that there is no value, so this check has to
    // end the test when it fails.
    ASSERT_FALSE(info) << bytes;
    // One fixed message for every cause; a change to its wording has to be made here as well.
    EXPECT_EQ(info.error(), "yt-dlp 返回 JSON 解析失败");
  }
}

}  // namespace
}  // namespace tessaro
