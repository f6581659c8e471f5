// Hostile input at the two doors of the backend: every command's arguments as
// the dispatcher receives them, and yt-dlp's own output. Whatever arrives, a
// call is refused or fails with a short Chinese message, or gives a sound
// answer; nothing throws, nothing is stored from a refused call, and what is
// written as JSON stays valid JSON.
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "helpers.hpp"
#include "test_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::read_text;

const std::string kInvalidUtf8 = "bad \xFF\xFE text \xC3";

// Nested arrays as a transport's parser makes them from text; building them
// by hand would copy the whole tower on every level.
Json deep_arrays(int depth = 10'000) {
  return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

std::string huge_text() {
  return "/" + std::string(10 * 1024 * 1024, 'a');
}

bool has_chinese(const std::string& text) {
  // Lead bytes of the three-byte UTF-8 forms of U+4E00..U+9FFF.
  for (unsigned char c : text)
    if (c >= 0xE4 && c <= 0xE9) return true;
  return false;
}

// A stand-in UI thread, and a yt-dlp that only ever fails, so no command here
// can reach the network or the real tool.
struct BadInputHarness {
  test::TempHome home;
  asio::io_context ui;
  asio::executor_work_guard<asio::io_context::executor_type> ui_work{ui.get_executor()};
  Runtime runtime{2};
  App app;
  std::mutex events_mutex;
  std::vector<std::string> events;  // each payload as the transports would send it

  BadInputHarness() {
    const fs::path tool = home.path / "bin" / "yt-dlp";
    test::write_script(tool, R"sh(if [ "$1" = --version ]; then echo 2099.01.01; exit 0; fi
echo "ERROR: [generic] HTTP Error 404: Not Found" >&2
exit 1)sh");
    Shell shell;
    shell.post_to_ui = [this](std::function<void()> job) { asio::post(ui, std::move(job)); };
    shell.emit = [this](std::string_view, const Json& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(dump_compact(payload));
    };
    app = make_app(std::move(shell), runtime, home.path / "d");
    app.state->settings.with([&](auto& s) { s.ytdlp_path = tool.string(); });
    app.state->history.with([](auto& list) {
      list.push_back({.id = "kept",
                      .url = "https://example.com/v",
                      .title = "留下的",
                      .status = TaskStatus::completed,
                      .mode = "视频 1080p",
                      .created_at = 1});
    });
    EXPECT_TRUE(save_settings(*app.state));
    EXPECT_TRUE(save_history(*app.state));
  }

  Outcome call(std::string_view name, const Json& args) {
    return test::call_on_ui(app, ui, command_table(), name, args);
  }

  // Everything a call could have changed, in memory and on disk.
  struct Snapshot {
    AppSettings settings;
    std::vector<HistoryItem> history;
    std::string settings_file, history_file;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    return {app.state->settings.copy(), app.state->history.copy(),
            read_text(app.state->settings_path), read_text(app.state->history_path)};
  }
};

enum class Expect { refused, failed, answered };

struct Case {
  std::string label;
  std::string command;
  std::function<Json()> args;  // built per call: some values are large
  Expect expect;
  std::string mentions;  // a part of the message; empty: any message
};

// The argument object {key: value}, or {} when the value is absent.
std::function<Json()> with(std::string key, std::function<Json()> value) {
  return [key = std::move(key), value = std::move(value)] {
    Json args = Json::object();
    if (value) args[key] = value();
    return args;
  };
}

// A valid record with one key replaced (a null `value` removes the key).
std::function<Json()> record_with(std::string arg, std::function<Json()> base, std::string key,
                                  std::function<Json()> value) {
  return [=] {
    Json record = base();
    Json* slot = &record;
    // "mode.kind" reaches into a nested record.
    std::string path = key;
    for (std::size_t dot; (dot = path.find('.')) != std::string::npos;) {
      slot = &(*slot)[path.substr(0, dot)];
      path.erase(0, dot + 1);
    }
    if (value)
      (*slot)[path] = value();
    else
      slot->erase(path);
    return Json{{arg, std::move(record)}};
  };
}

struct Shape {
  const char* label;
  std::function<Json()> value;  // empty: the key is missing
};

// Values of the wrong type for any argument, the absent one included.
std::vector<Shape> wrong_shapes() {
  return {{"missing", nullptr},
          {"number", [] { return Json(42); }},
          {"boolean", [] { return Json(true); }},
          {"object", [] { return Json::object(); }},
          {"array", [] { return Json::array({"a"}); }},
          {"null", [] { return Json(nullptr); }},
          {"deep nesting", [] { return deep_arrays(); }}};
}

std::vector<Case> bad_calls(const BadInputHarness& h) {
  std::vector<Case> cases;
  // String arguments of the wrong shape, refused before any body runs.
  for (auto [command, key] :
       std::vector<std::pair<const char*, const char*>>{{"probe_url", "url"},
                                                        {"cancel_download", "taskId"},
                                                        {"retry_download", "taskId"},
                                                        {"delete_history_item", "id"},
                                                        {"test_cookies", "browser"},
                                                        {"open_file", "path"},
                                                        {"reveal_in_finder", "path"},
                                                        {"open_external", "url"}}) {
    for (const auto& shape : wrong_shapes())
      cases.push_back({shape.label, command, with(key, shape.value), Expect::refused, key});
  }
  // The probe's optional flag: left out or null it is absent, any other
  // type than a boolean is refused before yt-dlp is looked for.
  for (const auto& shape : wrong_shapes()) {
    if (!shape.value || shape.value().is_boolean() || shape.value().is_null()) continue;
    cases.push_back({std::string("playlist ") + shape.label, "probe_url",
                     [value = shape.value] {
                       return Json{{"url", "https://example.com/v"}, {"playlist", value()}};
                     },
                     Expect::refused, "playlist"});
  }
  cases.push_back({"playlist string", "probe_url",
                   [] {
                     return Json{{"url", "https://example.com/v"}, {"playlist", "true"}};
                   },
                   Expect::refused, "playlist"});
  // Strings that are well formed as JSON values but hostile as text.
  for (auto [label, value] : std::vector<std::pair<const char*, std::function<Json()>>>{
           {"huge string", [] { return Json(huge_text()); }},
           {"invalid UTF-8", [] { return Json(kInvalidUtf8); }}}) {
    cases.push_back({label, "probe_url", with("url", value), Expect::failed, ""});
    cases.push_back({label, "cancel_download", with("taskId", value), Expect::answered, ""});
    cases.push_back({label, "retry_download", with("taskId", value), Expect::failed, "任务不存在"});
    cases.push_back({label, "delete_history_item", with("id", value), Expect::answered, ""});
    // No download names such a file, so nothing is opened or shown.
    cases.push_back({label, "open_file", with("path", value), Expect::failed, "只能打开"});
    cases.push_back(
        {label, "reveal_in_finder", with("path", value), Expect::failed, "只能在文件管理器中显示"});
  }
  // The argument is too long for any command line.
  cases.push_back({"huge string", "test_cookies", with("browser", [] { return Json(huge_text()); }),
                   Expect::failed, "调用 yt-dlp 失败"});
  cases.push_back({"invalid UTF-8", "test_cookies",
                   with("browser", [] { return Json(kInvalidUtf8); }), Expect::failed,
                   "读取 cookies"});

  // Record arguments: the whole value of a wrong type, then one key at fault.
  const Json settings = encode(h.app.state->settings.copy());
  auto good_settings = [settings] { return settings; };
  auto good_request = [dir = (h.home.path / "Videos").string()] {
    return Json{{"url", "https://example.com/v"},
                {"mode", {{"kind", "video"}, {"quality", "1080"}, {"container", "mp4"}}},
                {"output_dir", dir},
                {"subtitles",
                 {{"enabled", false},
                  {"auto_generated", false},
                  {"embed", false},
                  {"languages", Json::array()}}},
                {"embed_metadata", true},
                {"embed_thumbnail", false},
                {"write_thumbnail", false},
                {"extra_args", Json::array()}};
  };
  for (auto [command, key] : std::vector<std::pair<const char*, const char*>>{
           {"save_settings", "settings"}, {"start_download", "request"}}) {
    auto shapes = wrong_shapes();
    shapes.push_back({"huge string", [] { return Json(huge_text()); }});
    shapes.push_back({"invalid UTF-8", [] { return Json(kInvalidUtf8); }});
    for (const auto& shape : shapes)
      cases.push_back({shape.label, command, with(key, shape.value), Expect::refused, key});
  }
  struct Field {
    const char* label;
    const char* key;
    std::function<Json()> value;
    Expect expect;
    std::string mentions;
  };
  for (const auto& f : std::vector<Field>{
           {"missing key", "language", nullptr, Expect::refused, "language"},
           {"number for a string", "theme", [] { return Json(42); }, Expect::refused, "theme"},
           {"deep nesting", "theme", [] { return deep_arrays(); }, Expect::refused, "theme"},
           {"array for an optional string", "proxy", [] { return Json::array({"a"}); },
            Expect::refused, "proxy"},
           {"huge string for a number", "max_concurrent", [] { return Json(huge_text()); },
            Expect::refused, "max_concurrent"},
           {"invalid UTF-8 for a number", "max_concurrent", [] { return Json(kInvalidUtf8); },
            Expect::refused, "max_concurrent"},
           {"deep nesting for a number", "max_concurrent", [] { return deep_arrays(); },
            Expect::refused, "max_concurrent"},
           {"negative number", "max_concurrent", [] { return Json(-1); }, Expect::refused,
            "max_concurrent"},
           {"fraction", "max_concurrent", [] { return Json(1.5); }, Expect::refused,
            "max_concurrent"},
       })
    cases.push_back({f.label, "save_settings",
                     record_with("settings", good_settings, f.key, f.value), f.expect, f.mentions});
  for (const auto& f : std::vector<Field>{
           {"missing key", "url", nullptr, Expect::refused, "url"},
           {"string for an object", "mode", [] { return Json("video"); }, Expect::refused, "mode"},
           {"deep nesting", "mode", [] { return deep_arrays(); }, Expect::refused, "mode"},
           {"huge kind", "mode.kind", [] { return Json(huge_text()); }, Expect::refused,
            "未知的下载方式"},
           {"invalid UTF-8 kind", "mode.kind", [] { return Json(kInvalidUtf8); }, Expect::refused,
            "未知的下载方式"},
           {"deep nesting in a list", "subtitles.languages", [] { return deep_arrays(); },
            Expect::refused, "languages"},
           {"number in a list of strings", "extra_args", [] { return Json::array({1}); },
            Expect::refused, "extra_args"},
           // Well formed, but a folder no download may go to: checked before
           // anything starts.
           {"huge folder", "output_dir", [] { return Json(huge_text()); }, Expect::failed,
            "下载目录必须位于用户目录下"},
           {"invalid UTF-8 folder", "output_dir", [] { return Json(kInvalidUtf8); }, Expect::failed,
            "下载目录必须是绝对路径"},
       })
    cases.push_back({f.label, "start_download",
                     record_with("request", good_request, f.key, f.value), f.expect, f.mentions});

  // Commands without arguments: an argument body that is not an object is
  // refused; unknown keys, however hostile, are ignored. clear_history comes
  // last, since answering it empties the history the other cases keep.
  for (const char* command : {"check_ytdlp", "list_tasks", "get_history", "get_settings",
                              "default_download_dir", "detect_proxy", "clear_history"}) {
    for (auto [label, body] : std::vector<std::pair<const char*, std::function<Json()>>>{
             {"null body", [] { return Json(nullptr); }},
             {"array body",
              [] {
                return Json::array({1, 2});
              }},
             {"string body", [] { return Json(kInvalidUtf8); }},
             {"deep body", [] { return deep_arrays(); }}})
      cases.push_back({label, command, body, Expect::refused, "JSON 对象"});
    cases.push_back({"hostile unknown keys", command,
                     [] {
                       Json args = Json::object();
                       args["huge"] = huge_text();
                       args[kInvalidUtf8] = kInvalidUtf8;
                       // Last: growing the object afterwards would copy the
                       // tower, recursively.
                       args["deep"] = deep_arrays();
                       return args;
                     },
                     Expect::answered, ""});
  }
  return cases;
}

TEST(BadInput, EveryCommandRefusesOrAnswersSoundlyAndStoresNothingRefused) {
  BadInputHarness h;
  for (const auto& c : bad_calls(h)) {
    SCOPED_TRACE(c.command + " / " + c.label);
    const auto before = h.snapshot();
    auto outcome = h.call(c.command, c.args());
    if (c.expect == Expect::answered) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      // What the transports send must read back as JSON.
      EXPECT_TRUE(Json::accept(dump_compact(*outcome)));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind,
                c.expect == Expect::refused ? FailureKind::refused : FailureKind::failed);
      const std::string& message = outcome.error().message;
      EXPECT_TRUE(has_chinese(message)) << message;
      // A message quotes a little of the input at most, never all of it.
      EXPECT_LT(message.size(), 1000u) << message.substr(0, 200);
      if (!c.mentions.empty()) {
        EXPECT_THAT(message, ::testing::HasSubstr(c.mentions));
      }
    }
    if (c.command != "clear_history" || c.expect != Expect::answered) {
      EXPECT_TRUE(h.snapshot() == before) << "the call changed the stored state";
    }
  }
  EXPECT_TRUE(h.app.state->downloads.snapshot().tasks.empty()) << "a refused download started";
}

// Invalid UTF-8 that is accepted (the settings and a download's address) is
// stored and sent with each bad byte replaced, so every file and event stays
// valid JSON.
TEST(BadInput, AcceptedInvalidUtf8IsWrittenAsValidJson) {
  BadInputHarness h;
  Json settings = encode(h.app.state->settings.copy());
  settings["filename_template"] = "%(title)s " + kInvalidUtf8 + ".%(ext)s";
  ASSERT_TRUE(h.call("save_settings", {{"settings", settings}}));
  Json on_disk = Json::parse(read_text(h.app.state->settings_path));
  EXPECT_EQ(on_disk["filename_template"], "%(title)s " + lossy_utf8(kInvalidUtf8) + ".%(ext)s");

  Json request = {{"url", "https://example.com/" + kInvalidUtf8},
                  {"title", kInvalidUtf8},
                  {"mode", {{"kind", "custom"}, {"format_selector", "best"}}},
                  {"output_dir", (h.home.path / "Videos").string()},
                  {"subtitles",
                   {{"enabled", false},
                    {"auto_generated", false},
                    {"embed", false},
                    {"languages", Json::array()}}},
                  {"embed_metadata", true},
                  {"embed_thumbnail", false},
                  {"write_thumbnail", false},
                  {"extra_args", Json::array()}};
  auto started = h.call("start_download", {{"request", request}});
  ASSERT_TRUE(started) << started.error().message;
  const std::string id = started->get<std::string>();
  // The stand-in tool fails at once, and the job records the failure.
  std::optional<std::vector<HistoryItem>> history;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Every save replaces the file whole, so each read sees one save's text.
    auto read =
        read_as<std::vector<HistoryItem>>(Json::parse(read_text(h.app.state->history_path)));
    ASSERT_TRUE(read) << read.error();
    if (read->size() == 2) {
      history = std::move(*read);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(history) << "the download never ended";
  EXPECT_EQ(history->front().id, id);
  EXPECT_EQ(history->front().title, lossy_utf8(kInvalidUtf8));
  EXPECT_EQ(history->front().status, TaskStatus::failed);
  auto listed = h.call("list_tasks", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(Json::accept(dump_compact(*listed)));
  h.ui.poll();  // events reach the shell on the UI thread
  std::lock_guard lock(h.events_mutex);
  EXPECT_FALSE(h.events.empty());
  for (const auto& event : h.events) EXPECT_TRUE(Json::accept(event)) << event;
}

// yt-dlp's output, as the download job and the probe meet it.
TEST(BadInput, YtDlpOutputWithInvalidUtf8NeverThrowsAndStaysValidJson) {
  for (const std::string line : {
           "[download] Destination: /home/u/Videos/\xFF\xFE clip.mp4",
           "[download]  42.0% of   10.00MiB at  \xFF 1.00MiB/s ETA 00:09",
           "[download]  42.0% of \xC3 10.00MiB at 1.00MiB/s ETA \xFF",
           "[Merger] Merging formats into \"/home/u/\xED\xA0\x80.mkv\"",
           "[ExtractAudio] Destination: \xC0\xAF.mp3",
           "\xFF\xFF\xFF\xFF",
       }) {
    SCOPED_TRACE(lossy_utf8(line));
    ytdlp::ParsedProgress parsed;
    EXPECT_NO_THROW(parsed = ytdlp::parse_progress_line(line));
    DownloadTask task{.id = "t", .url = "https://example.com", .title = "t"};
    task.output_path = parsed.output_path;
    task.size_total = parsed.size_total;
    task.speed = parsed.speed;
    task.eta = parsed.eta;
    if (parsed.percent) task.progress = *parsed.percent;
    ProgressUpdate update{.task_id = "t", .speed = parsed.speed, .eta = parsed.eta};
    for (const Json& value : {encode(task), encode(update)}) {
      EXPECT_TRUE(Json::accept(dump_compact(value)));
      EXPECT_TRUE(Json::accept(dump_indented(value)));
    }
  }
  // The job reads lines with each bad byte already replaced (read_lines), so a
  // destination whose name has one keeps the rest of its text.
  auto parsed = ytdlp::parse_progress_line(lossy_utf8("[download] Destination: /v/\xFF.mp4"));
  ASSERT_TRUE(parsed.output_path);
  EXPECT_EQ(*parsed.output_path, "/v/\xEF\xBF\xBD.mp4");

  // Raw bytes that are not UTF-8 are not JSON, which the probe says as such.
  auto raw = ytdlp::parse_probe_json("{\"id\": \"a\", \"title\": \"\xFF\xFE\"}");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "yt-dlp 返回 JSON 解析失败");
}

// yt-dlp writes its JSON as ASCII with escapes, so a title cut in the middle
// of a character pair (a site that shortens titles by UTF-16 units) arrives
// as a lone surrogate escape. It costs that character, not the probe.
TEST(BadInput, ProbeJsonWithLoneSurrogatesKeepsEverythingElse) {
  struct Case {
    const char* json_title;  // as yt-dlp escapes it
    const char* title;       // as read
  };
  for (const auto& c : std::vector<Case>{
           {R"(cut \ud83d)", "cut \xEF\xBF\xBD"},
           {R"(\ude00 low first)", "\xEF\xBF\xBD low first"},
           {R"(\ud83d\ud83d twice)", "\xEF\xBF\xBD\xEF\xBF\xBD twice"},
           {R"(pair \ud83d\ude00 kept)", "pair \xF0\x9F\x98\x80 kept"},
           {R"(escaped \\ud83d is text)", R"(escaped \ud83d is text)"},
           {R"(end \ud83d\n)", "end \xEF\xBF\xBD\n"},
       }) {
    SCOPED_TRACE(c.json_title);
    const std::string json = std::string(R"({"id": "x1", "title": ")") + c.json_title +
                             R"(", "duration": 12.5, "formats": [{"format_id": "18"}]})";
    auto info = ytdlp::parse_probe_json(json);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->id, "x1");
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->duration, 12.5);
    ASSERT_EQ(info->formats.size(), 1u);
    EXPECT_TRUE(Json::accept(dump_compact(encode(*info))));
  }
}

}  // namespace
}  // namespace tessaro
