/*
 * Checks how settings, download requests, history items, tasks and tool status pass between JSON
 * and C++ records, through read_as and encode. The reading half starts from a complete document,
 * lets a table case change one thing, and expects either a value or an error naming the culprit.
 * The writing half compares exact text or the first and last keys, because key order belongs to
 * the format, and it encodes a value and reads it back to show nothing is lost. The last tests
 * cover text that is not valid UTF-8.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "types.hpp"

namespace tessaro {
namespace {

using ::testing::HasSubstr;

// The keys stand in the order in which the record writes them, output_dir first and ffmpeg_path
// last. Later tests compare written output with this document, so a reordered or added key here
// changes what they demand. The key auto_update_tools is left out on purpose, as the test for
// added keys starts from its absence.
Json full_settings() {
  return Json::parse(R"({
    "output_dir": "/home/u/Downloads/Tessaro", "filename_template": "%(title)s.%(ext)s",
    "default_quality": "1080", "default_container": "mp4", "default_audio_format": "mp3",
    "theme": "system", "language": "zh-CN", "speed_limit": null, "proxy": null,
    "cookies_from_browser": null, "max_concurrent": 2, "embed_metadata": true,
    "embed_thumbnail": false, "write_thumbnail": false, "ytdlp_path": null, "ffmpeg_path": null})");
}

// A request that reads without error as it stands, so a rejection in the table below comes from
// the case's own edit. Values that may be missing are spelled out as null.
Json full_request() {
  return Json::parse(R"({
    "url": "https://example.com/v", "title": "t", "thumbnail": null,
    "mode": {"kind": "video", "quality": "1080", "container": "mp4"},
    "output_dir": "/home/u/Downloads", "filename_template": null,
    "subtitles": {"enabled": false, "auto_generated": false, "embed": false, "languages": []},
    "embed_metadata": true, "embed_thumbnail": false, "write_thumbnail": false,
    "speed_limit": null, "proxy": null, "cookies_from_browser": null, "playlist_items": null,
    "extra_args": []})");
}

// One change to an otherwise good document and the outcome it should have, shared by both suites
// below. The name becomes part of the generated test's name, so it must be unique within its suite
// and hold just letters, digits and underscores.
struct ReadCase {
  const char* name;
  // Works in place on a fresh copy, so cases can't affect one another.
  std::function<void(Json&)> edit;
  bool accepted;
  // Left empty for accepted cases, where it is not looked at.
  const char* error_mentions;  // the key or value at fault
};

// Empty, as it exists to tie the parameter type to a suite name. Requests get a class of their
// own, which lets both tables use the prefix "Cases" and repeat case names such as "complete".
class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, AcceptsOrRejectsNamingTheKey) {
  const auto& c = GetParam();
  Json j = full_settings();
  c.edit(j);
  auto settings = read_as<AppSettings>(j);
  EXPECT_EQ(settings.has_value(), c.accepted) << (settings ? "" : settings.error());
  // EXPECT_EQ does not end the test, so a document wrongly accepted still gets here; asking a
  // result that holds a value for its error would be undefined, hence the second condition.
  if (!c.accepted && !settings) {
    EXPECT_THAT(settings.error(), HasSubstr(c.error_mentions));
  }
}

// The pairs mark the borders of the rule. A missing language is an error while a missing proxy is
// not, and null is refused for theme. For max_concurrent, 0 passes, but 2.0 fails although it is
// whole, since the JSON number's kind counts, and 4294967296 is 2^32, one above what 32 unsigned
// bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    ::testing::Values(
        ReadCase{"complete", [](Json&) {}, true, ""},
        ReadCase{"lacks_language", [](Json& j) { j.erase("language"); }, false, "language"},
        ReadCase{"proxy_missing", [](Json& j) { j.erase("proxy"); }, true, ""},
        ReadCase{"unknown_key", [](Json& j) { j["colour"] = "red"; }, true, ""},
        ReadCase{"max_zero", [](Json& j) { j["max_concurrent"] = 0; }, true, ""},
        ReadCase{"max_negative", [](Json& j) { j["max_concurrent"] = -1; }, false,
                 "max_concurrent"},
        ReadCase{"max_fraction", [](Json& j) { j["max_concurrent"] = 2.5; }, false,
                 "max_concurrent"},
        ReadCase{"max_whole_float", [](Json& j) { j["max_concurrent"] = 2.0; }, false,
                 "max_concurrent"},
        ReadCase{"max_too_big", [](Json& j) { j["max_concurrent"] = 4294967296ULL; }, false,
                 "max_concurrent"},
        ReadCase{"bool_as_text", [](Json& j) { j["embed_metadata"] = "yes"; }, false,
                 "embed_metadata"},
        ReadCase{"required_null", [](Json& j) { j["theme"] = nullptr; }, false, "theme"},
        ReadCase{"optional_wrong_type", [](Json& j) { j["proxy"] = 8080; }, false, "proxy"}),
    [](const auto& info) { return std::string(info.param.name); });

class RequestRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RequestRead, AcceptsOrRejectsNamingTheKey) {
  const auto& c = GetParam();
  Json j = full_request();
  c.edit(j);
  auto request = read_as<DownloadRequest>(j);
  EXPECT_EQ(request.has_value(), c.accepted) << (request ? "" : request.error());
  if (!c.accepted && !request) {
    EXPECT_THAT(request.error(), HasSubstr(c.error_mentions));
  }
}

// Besides missing keys, these cases reach into nested records: the error must name the inner key,
// such as "container" or "embed", and for an unknown kind the offending value itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRead,
    ::testing::Values(ReadCase{"complete", [](Json&) {}, true, ""},
                      ReadCase{"unknown_key",
                               [](Json& j) {
                                 // Neither element is a pair led by a string, so the JSON library
                                 // builds the array [1,2] here and not an object.
                                 j["extra"] = {1, 2};
                               },
                               true, ""},
                      ReadCase{"video_without_container",
                               [](Json& j) {
                                 // Pairs led by a string build an object, and the assignment
                                 // replaces the whole mode, so the container of the base request
                                 // is gone.
                                 j["mode"] = {{"kind", "video"}, {"quality", "1080"}};
                               },
                               false, "container"},
                      ReadCase{"custom_selector",
                               [](Json& j) {
                                 j["mode"] = {{"kind", "custom"}, {"format_selector", "bv+ba"}};
                               },
                               true, ""},
                      ReadCase{
                          "audio",
                          [](Json& j) {
                            j["mode"] = {{"kind", "audio"}, {"format", "mp3"}, {"quality", "0"}};
                          },
                          true, ""},
                      ReadCase{"unknown_kind",
                               [](Json& j) {
                                 j["mode"] = {{"kind", "gif"}};
                               },
                               false, "gif"},
                      ReadCase{"missing_kind",
                               [](Json& j) {
                                 j["mode"] = {{"quality", "1080"}};
                               },
                               false, "kind"},
                      ReadCase{"subtitles_incomplete",
                               [](Json& j) { j["subtitles"].erase("embed"); }, false, "embed"},
                      ReadCase{"language_not_text",
                               [](Json& j) {
                                 // Becomes the array ["en",3]: one good element does not save the
                                 // list, and the error names the list's key.
                                 j["subtitles"]["languages"] = {"en", 3};
                               },
                               false, "languages"},
                      ReadCase{"extra_args_missing", [](Json& j) { j.erase("extra_args"); }, false,
                               "extra_args"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, ModeKeepsItsVariantAndWritesKindFirst) {
  auto request = read_as<DownloadRequest>(full_request());
  ASSERT_TRUE(request);
  // Must be an ASSERT, because std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<VideoMode>(request->mode));
  EXPECT_EQ(std::get<VideoMode>(request->mode).container, "mp4");
  // Compared as text, since this shows the order of the keys as well as their values.
  EXPECT_EQ(dump_compact(encode(request->mode)),
            R"({"kind":"video","quality":"1080","container":"mp4"})");
  EXPECT_EQ(read_as<DownloadRequest>(encode(*request)), request);
}

// The same item is read twice with nothing but the status changed, so the second, accepted read
// proves that the other fields were not the reason for the first refusal.
TEST(Records, HistoryStatusOutsideTheSixIsRejected) {
  Json item = {{"id", "a"},
               {"url", "u"},
               {"title", "t"},
               {"thumbnail", nullptr},
               {"output_path", nullptr},
               {"status", "done"},
               {"mode", "视频 1080p"},
               {"created_at", 1},
               {"finished_at", nullptr}};
  auto read = read_as<HistoryItem>(item);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("status"));
  item["status"] = "cancelled";
  EXPECT_TRUE(read_as<HistoryItem>(item));
}

TEST(Records, AbsentValuesAreNullOrLeftOutByRecord) {
  // Null-writing records keep every key; probe records drop what they lack.
  YtDlpStatus status;
  // A default status still writes version and path as null, yet latest_version, outdated and
  // managed do not appear at all.
  EXPECT_EQ(
      dump_compact(encode(status)),
      R"({"installed":false,"version":null,"path":null,"ffmpeg_installed":false,"ffmpeg_path":null,)"
      R"("js_runtime":null})");
  VideoInfo info;
  info.id = "x";
  info.title = "t";
  info.formats.push_back(VideoFormat{.format_id = "18", .ext = "mp4", .has_video = true});
  // Dropping applies to optional values without content: a false flag and an empty list are still
  // written, as has_audio and subtitles show.
  EXPECT_EQ(
      dump_compact(encode(info)),
      R"({"id":"x","title":"t","is_playlist":false,"formats":[{"format_id":"18","ext":"mp4","has_video":true,"has_audio":false}],"subtitles":[]})");
  info.duration = 12.5;
  EXPECT_EQ(encode(info)["duration"], 12.5);
}

// JSON has no form for NaN or infinity. The key must stay with a null value, and the record must
// still run from id to finished_at.
TEST(Records, NonFiniteFloatIsWrittenAsNull) {
  DownloadTask task;
  task.id = "id";
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    task.progress = bad;
    Json j = encode(task);
    EXPECT_TRUE(j["progress"].is_null());
    EXPECT_EQ(j.begin().key(), "id");
    EXPECT_EQ((--j.end()).key(), "finished_at");
  }
}

TEST(Records, SettingsWrittenKeysInOrderAndMissingProxyBecomesNull) {
  Json j = full_settings();
  j.erase("proxy");
  auto settings = read_as<AppSettings>(j);
  ASSERT_TRUE(settings);
  Json written = encode(*settings);
  EXPECT_EQ(written.begin().key(), "output_dir");
  EXPECT_EQ((--written.end()).key(), "ffmpeg_path");
  EXPECT_TRUE(written.contains("proxy") && written["proxy"].is_null());
  // A missing proxy comes back as an explicit null, so the output equals the document before the
  // erase.
  EXPECT_EQ(written, full_settings());
}

// Pins the layout of the saved text: two spaces of indent, non-ASCII characters written as
// themselves, and no newline at the end. The fields not set here also pin the values of
// default_settings.
TEST(Records, SettingsFileTextIsByteExact) {
  AppSettings s = default_settings();
  s.output_dir = "/home/u/下载";
  s.proxy = "http://127.0.0.1:7890";
  // A real tab character here; the raw string below holds a backslash and a t, the escaped form it
  // must take in JSON.
  s.speed_limit = "2M\t";
  s.max_concurrent = 3;
  const char* expected = R"({
  "output_dir": "/home/u/下载",
  "filename_template": "%(title)s.%(ext)s",
  "default_quality": "1080",
  "default_container": "mp4",
  "default_audio_format": "mp3",
  "theme": "system",
  "language": "zh-CN",
  "speed_limit": "2M\t",
  "proxy": "http://127.0.0.1:7890",
  "cookies_from_browser": null,
  "max_concurrent": 3,
  "embed_metadata": true,
  "embed_thumbnail": false,
  "write_thumbnail": false,
  "ytdlp_path": null,
  "ffmpeg_path": null
})";
  EXPECT_EQ(dump_indented(encode(s)), expected);
  EXPECT_EQ(dump_indented(encode(std::vector<HistoryItem>{})), "[]");
}

// Keys added after a record's first shape are left out while they have no
// value, so a file written by this version without them reads the same in an
// older one; with a value they come last, and a wrong kind is refused.
TEST(Records, AddedKeysAreLeftOutWithoutAValueAndReadBack) {
  // Three states, because an explicit false must survive the round trip and not turn into an
  // absent key.
  for (std::optional<bool> chosen :
       {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
    Json j = full_settings();
    // Appended after ffmpeg_path, which is where the encoder has to put it for the comparison
    // below to hold.
    if (chosen) j["auto_update_tools"] = *chosen;
    auto settings = read_as<AppSettings>(j);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->auto_update_tools, chosen);
    EXPECT_EQ(encode(*settings), j);
    EXPECT_EQ((--encode(*settings).end()).key(), chosen ? "auto_update_tools" : "ffmpeg_path");
  }
  Json wrong = full_settings();
  wrong["auto_update_tools"] = "yes";
  auto refused = read_as<AppSettings>(wrong);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("auto_update_tools"));
  wrong["auto_update_tools"] = nullptr;  // as absent: on
  EXPECT_EQ(read_as<AppSettings>(wrong)->auto_update_tools, std::nullopt);

  YtDlpStatus status{.installed = true, .version = "2023.03.04"};
  status.latest_version = "2026.12.01";
  status.outdated = true;
  status.managed = false;
  // With values set, the three added keys follow js_runtime, while the older empty ones before
  // them stay null.
  EXPECT_EQ(dump_compact(encode(status)),
            R"({"installed":true,"version":"2023.03.04","path":null,"ffmpeg_installed":false,)"
            R"("ffmpeg_path":null,"js_runtime":null,"latest_version":"2026.12.01",)"
            R"("outdated":true,"managed":false})");
  EXPECT_EQ(read_as<YtDlpStatus>(encode(status)), status);
}

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8, and the JSON library's default dump throws
// on them. The bytes EF BF BD expected below are U+FFFD, the replacement character.
TEST(Records, InvalidUtf8IsReplacedNotThrown) {
  DownloadTask task;
  task.title = "bad \xff\xfe title";
  std::string text;
  ASSERT_NO_THROW(text = dump_compact(encode(task)));
  EXPECT_THAT(text, HasSubstr("bad \xEF\xBF\xBD"));
}

// One replacement per bad byte, not per broken sequence: E4 B8, a three-byte character missing its
// last byte, gives two, and ED A0 80, an encoded surrogate, gives three.
TEST(Records, LossyUtf8KeepsValidTextAndReplacesEachBadByte) {
  struct Case {
    std::string in, out;
  };
  // The literal with \xff is split before the b because b is a hex digit and would otherwise be
  // read as part of the escape.
  for (const auto& c :
       std::vector<Case>{{"plain", "plain"},
                         {"下载", "下载"},
                         {"a\xff"
                          "b",
                          "a\xEF\xBF\xBD"
                          "b"},
                         {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
                         {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
                         {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tessaro
