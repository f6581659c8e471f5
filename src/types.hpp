// The records that cross the page/backend boundary or are stored in the
// settings and history files. Each record is described once (its keys, in
// order, and how an absent optional value is written); reading and writing
// are both derived from that one description.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro {

using Json = nlohmann::ordered_json;

// Compact text for command results and events; invalid UTF-8 never throws.
std::string dump_compact(const Json& value);
// The files' format: two-space indent, non-ASCII characters as themselves.
std::string dump_indented(const Json& value);

enum class TaskStatus { pending, running, postprocessing, completed, failed, cancelled };
std::string_view to_string(TaskStatus status);
bool is_final(TaskStatus status);

struct SubtitlesOption {
  bool enabled = false;
  bool auto_generated = false;
  bool embed = false;
  std::vector<std::string> languages;
  bool operator==(const SubtitlesOption&) const = default;
};

// What the settings ask for until someone chooses: off, with the languages
// that a person reading Chinese or English wants once they turn it on.
SubtitlesOption default_subtitles();

struct AppSettings {
  std::string output_dir;
  std::string filename_template = "%(title)s.%(ext)s";
  std::string default_quality = "1080";
  std::string default_container = "mp4";
  std::string default_audio_format = "mp3";
  std::string theme = "system";
  std::string language = "zh-CN";
  std::optional<std::string> speed_limit;
  std::optional<std::string> proxy;
  std::optional<std::string> cookies_from_browser;
  std::uint32_t max_concurrent = 2;
  bool embed_metadata = true;
  bool embed_thumbnail = false;
  bool write_thumbnail = false;
  std::optional<std::string> ytdlp_path;
  std::optional<std::string> ffmpeg_path;
  // Whether an outdated private yt-dlp is replaced in the background. Left
  // out of the file until someone chooses: absent means on, and a file
  // written before the switch existed reads the same way.
  std::optional<bool> auto_update_tools;
  // Whether the tasks of a list go into a folder of their own below
  // `output_dir`. Absent means on.
  std::optional<bool> playlist_folder;
  // Which subtitles every request asks for. Absent means
  // `default_subtitles()`.
  std::optional<SubtitlesOption> subtitles;

  bool operator==(const AppSettings&) const = default;
};

// The settings used when the file is missing or unreadable as a whole.
AppSettings default_settings();

struct VideoMode {
  std::string quality;
  std::string container;
  bool operator==(const VideoMode&) const = default;
};
struct AudioMode {
  std::string format;
  std::string quality;
  bool operator==(const AudioMode&) const = default;
};
struct CustomMode {
  std::string format_selector;
  bool operator==(const CustomMode&) const = default;
};
// Travels as one object whose "kind" names the variant.
using DownloadMode = std::variant<VideoMode, AudioMode, CustomMode>;

struct DownloadRequest {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  DownloadMode mode;
  std::string output_dir;
  std::optional<std::string> filename_template;
  SubtitlesOption subtitles;
  bool embed_metadata = true;
  bool embed_thumbnail = false;
  bool write_thumbnail = false;
  std::optional<std::string> speed_limit;
  std::optional<std::string> proxy;
  std::optional<std::string> cookies_from_browser;
  std::optional<std::string> playlist_items;
  std::vector<std::string> extra_args;
  // The title of the list this entry was picked from. When present the file
  // goes into a folder named after it below `output_dir`
  // (`playlist_folder_name`); the page sends it only while the setting
  // `playlist_folder` is on.
  std::optional<std::string> playlist_title;
  bool operator==(const DownloadRequest&) const = default;
};

struct DownloadTask {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> thumbnail;
  TaskStatus status = TaskStatus::pending;
  double progress = 0;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::optional<std::string> size_total;
  std::optional<std::string> size_downloaded;
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> finished_at;
  bool operator==(const DownloadTask&) const = default;
};

struct HistoryItem {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> thumbnail;
  std::optional<std::string> output_path;
  TaskStatus status = TaskStatus::completed;
  std::string mode;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> finished_at;
  bool operator==(const HistoryItem&) const = default;
};

// One unfinished task as the queue file keeps it across a restart: enough to
// bring it back under its own id, in its place in the list, and to run it
// again exactly as it was asked for.
struct QueuedTask {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;
  DownloadRequest request;
  bool operator==(const QueuedTask&) const = default;
};

struct ProgressUpdate {
  std::string task_id;
  double percent = 0;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::optional<std::string> size_total;
  std::optional<std::string> size_downloaded;
  TaskStatus status = TaskStatus::pending;
  std::optional<std::string> message;
  bool operator==(const ProgressUpdate&) const = default;
};

struct VideoFormat {
  std::string format_id;
  std::string ext;
  std::optional<std::string> resolution;
  std::optional<double> fps;
  std::optional<std::string> vcodec;
  std::optional<std::string> acodec;
  std::optional<std::uint64_t> filesize;
  std::optional<double> tbr;
  std::optional<std::string> format_note;
  bool has_video = false;
  bool has_audio = false;
  // The audio's language as the site names it, when it says.
  std::optional<std::string> language;
  bool operator==(const VideoFormat&) const = default;
};

// One entry of a list as the flat listing gives it: nothing is resolved, so
// every key but the address may be missing, and the address itself may be
// missing or not a web address (such an entry is shown, never started).
struct PlaylistEntry {
  std::optional<std::string> id;
  std::optional<std::string> url;  // made absolute against the list's address
  std::optional<std::string> title;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  bool operator==(const PlaylistEntry&) const = default;
};

struct VideoInfo {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> uploader;
  std::optional<std::string> channel;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  std::optional<std::string> webpage_url;
  std::optional<std::uint64_t> view_count;
  std::optional<std::string> upload_date;
  std::optional<std::string> extractor;
  bool is_playlist = false;
  std::optional<std::uint32_t> playlist_count;
  std::vector<VideoFormat> formats;
  std::vector<std::string> subtitles;
  // A list's entries in its order; absent for a single video.
  std::optional<std::vector<PlaylistEntry>> entries;
  bool operator==(const VideoInfo&) const = default;
};

// A JavaScript runtime that yt-dlp can use to answer a site's challenges.
struct JsRuntime {
  std::string name;     // deno, node, bun or qjs
  std::string version;  // as the program reports it, without a leading "v"
  std::string path;
  bool operator==(const JsRuntime&) const = default;
};

struct YtDlpStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  bool ffmpeg_installed = false;
  std::optional<std::string> ffmpeg_path;
  std::optional<JsRuntime> js_runtime;
  // The newest release known (nothing until a check has learned one), and
  // whether the yt-dlp in use is older than it or, with none known, older
  // than 90 days.
  std::optional<std::string> latest_version;
  std::optional<bool> outdated;
  // Whether the yt-dlp in use is the application's own private copy, the
  // one an update replaces.
  std::optional<bool> managed;
  bool operator==(const YtDlpStatus&) const = default;
};

// ---------------------------------------------------------------------------
// The descriptions. `Absent::null` records always write the key (null for
// nothing); `Absent::omit` records leave it out.

enum class Absent { null, omit };

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  // An optional key added after the record's first shape: left out when it
  // has no value, even in a record that writes null for its other keys, so
  // readers that predate it see exactly the record they knew.
  bool omit_when_absent = false;
};
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) {
  return {key, member};
}
template <class Record, class T>
constexpr Field<Record, T> added_field(std::string_view key, T Record::*member) {
  return {key, member, true};
}

template <class Record>
struct Describe;  // specialised once per record below

#define TESSARO_FIELD(R, name) field(#name, &R::name)
#define TESSARO_ADDED_FIELD(R, name) added_field(#name, &R::name)

template <>
struct Describe<AppSettings> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(AppSettings, output_dir), TESSARO_FIELD(AppSettings, filename_template),
      TESSARO_FIELD(AppSettings, default_quality), TESSARO_FIELD(AppSettings, default_container),
      TESSARO_FIELD(AppSettings, default_audio_format), TESSARO_FIELD(AppSettings, theme),
      TESSARO_FIELD(AppSettings, language), TESSARO_FIELD(AppSettings, speed_limit),
      TESSARO_FIELD(AppSettings, proxy), TESSARO_FIELD(AppSettings, cookies_from_browser),
      TESSARO_FIELD(AppSettings, max_concurrent), TESSARO_FIELD(AppSettings, embed_metadata),
      TESSARO_FIELD(AppSettings, embed_thumbnail), TESSARO_FIELD(AppSettings, write_thumbnail),
      TESSARO_FIELD(AppSettings, ytdlp_path), TESSARO_FIELD(AppSettings, ffmpeg_path),
      TESSARO_ADDED_FIELD(AppSettings, auto_update_tools),
      TESSARO_ADDED_FIELD(AppSettings, playlist_folder),
      TESSARO_ADDED_FIELD(AppSettings, subtitles));
};

template <>
struct Describe<VideoMode> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(VideoMode, quality), TESSARO_FIELD(VideoMode, container));
};
template <>
struct Describe<AudioMode> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(AudioMode, format), TESSARO_FIELD(AudioMode, quality));
};
template <>
struct Describe<CustomMode> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(TESSARO_FIELD(CustomMode, format_selector));
};

template <>
struct Describe<SubtitlesOption> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(SubtitlesOption, enabled), TESSARO_FIELD(SubtitlesOption, auto_generated),
      TESSARO_FIELD(SubtitlesOption, embed), TESSARO_FIELD(SubtitlesOption, languages));
};

template <>
struct Describe<DownloadRequest> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(DownloadRequest, url), TESSARO_FIELD(DownloadRequest, title),
      TESSARO_FIELD(DownloadRequest, thumbnail), TESSARO_FIELD(DownloadRequest, mode),
      TESSARO_FIELD(DownloadRequest, output_dir), TESSARO_FIELD(DownloadRequest, filename_template),
      TESSARO_FIELD(DownloadRequest, subtitles), TESSARO_FIELD(DownloadRequest, embed_metadata),
      TESSARO_FIELD(DownloadRequest, embed_thumbnail),
      TESSARO_FIELD(DownloadRequest, write_thumbnail), TESSARO_FIELD(DownloadRequest, speed_limit),
      TESSARO_FIELD(DownloadRequest, proxy), TESSARO_FIELD(DownloadRequest, cookies_from_browser),
      TESSARO_FIELD(DownloadRequest, playlist_items), TESSARO_FIELD(DownloadRequest, extra_args),
      TESSARO_ADDED_FIELD(DownloadRequest, playlist_title));
};

template <>
struct Describe<DownloadTask> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(DownloadTask, id), TESSARO_FIELD(DownloadTask, url),
      TESSARO_FIELD(DownloadTask, title), TESSARO_FIELD(DownloadTask, thumbnail),
      TESSARO_FIELD(DownloadTask, status), TESSARO_FIELD(DownloadTask, progress),
      TESSARO_FIELD(DownloadTask, speed), TESSARO_FIELD(DownloadTask, eta),
      TESSARO_FIELD(DownloadTask, size_total), TESSARO_FIELD(DownloadTask, size_downloaded),
      TESSARO_FIELD(DownloadTask, output_path), TESSARO_FIELD(DownloadTask, error),
      TESSARO_FIELD(DownloadTask, created_at), TESSARO_FIELD(DownloadTask, finished_at));
};

template <>
struct Describe<HistoryItem> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(HistoryItem, id), TESSARO_FIELD(HistoryItem, url),
                      TESSARO_FIELD(HistoryItem, title), TESSARO_FIELD(HistoryItem, thumbnail),
                      TESSARO_FIELD(HistoryItem, output_path), TESSARO_FIELD(HistoryItem, status),
                      TESSARO_FIELD(HistoryItem, mode), TESSARO_FIELD(HistoryItem, created_at),
                      TESSARO_FIELD(HistoryItem, finished_at));
};

template <>
struct Describe<QueuedTask> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(QueuedTask, id), TESSARO_FIELD(QueuedTask, title),
                      TESSARO_FIELD(QueuedTask, created_at), TESSARO_FIELD(QueuedTask, request));
};

template <>
struct Describe<ProgressUpdate> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(ProgressUpdate, task_id), TESSARO_FIELD(ProgressUpdate, percent),
      TESSARO_FIELD(ProgressUpdate, speed), TESSARO_FIELD(ProgressUpdate, eta),
      TESSARO_FIELD(ProgressUpdate, size_total), TESSARO_FIELD(ProgressUpdate, size_downloaded),
      TESSARO_FIELD(ProgressUpdate, status), TESSARO_FIELD(ProgressUpdate, message));
};

template <>
struct Describe<VideoFormat> {
  static constexpr Absent absent = Absent::omit;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(VideoFormat, format_id), TESSARO_FIELD(VideoFormat, ext),
      TESSARO_FIELD(VideoFormat, resolution), TESSARO_FIELD(VideoFormat, fps),
      TESSARO_FIELD(VideoFormat, vcodec), TESSARO_FIELD(VideoFormat, acodec),
      TESSARO_FIELD(VideoFormat, filesize), TESSARO_FIELD(VideoFormat, tbr),
      TESSARO_FIELD(VideoFormat, format_note), TESSARO_FIELD(VideoFormat, has_video),
      TESSARO_FIELD(VideoFormat, has_audio), TESSARO_FIELD(VideoFormat, language));
};

template <>
struct Describe<PlaylistEntry> {
  static constexpr Absent absent = Absent::omit;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(PlaylistEntry, id), TESSARO_FIELD(PlaylistEntry, url),
                      TESSARO_FIELD(PlaylistEntry, title), TESSARO_FIELD(PlaylistEntry, duration),
                      TESSARO_FIELD(PlaylistEntry, thumbnail));
};

template <>
struct Describe<VideoInfo> {
  static constexpr Absent absent = Absent::omit;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(VideoInfo, id), TESSARO_FIELD(VideoInfo, title),
                      TESSARO_FIELD(VideoInfo, description), TESSARO_FIELD(VideoInfo, uploader),
                      TESSARO_FIELD(VideoInfo, channel), TESSARO_FIELD(VideoInfo, duration),
                      TESSARO_FIELD(VideoInfo, thumbnail), TESSARO_FIELD(VideoInfo, webpage_url),
                      TESSARO_FIELD(VideoInfo, view_count), TESSARO_FIELD(VideoInfo, upload_date),
                      TESSARO_FIELD(VideoInfo, extractor), TESSARO_FIELD(VideoInfo, is_playlist),
                      TESSARO_FIELD(VideoInfo, playlist_count), TESSARO_FIELD(VideoInfo, formats),
                      TESSARO_FIELD(VideoInfo, subtitles), TESSARO_FIELD(VideoInfo, entries));
};

template <>
struct Describe<JsRuntime> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields =
      std::make_tuple(TESSARO_FIELD(JsRuntime, name), TESSARO_FIELD(JsRuntime, version),
                      TESSARO_FIELD(JsRuntime, path));
};

template <>
struct Describe<YtDlpStatus> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      TESSARO_FIELD(YtDlpStatus, installed), TESSARO_FIELD(YtDlpStatus, version),
      TESSARO_FIELD(YtDlpStatus, path), TESSARO_FIELD(YtDlpStatus, ffmpeg_installed),
      TESSARO_FIELD(YtDlpStatus, ffmpeg_path), TESSARO_FIELD(YtDlpStatus, js_runtime),
      TESSARO_ADDED_FIELD(YtDlpStatus, latest_version), TESSARO_ADDED_FIELD(YtDlpStatus, outdated),
      TESSARO_ADDED_FIELD(YtDlpStatus, managed));
};

#undef TESSARO_FIELD
#undef TESSARO_ADDED_FIELD

template <class T>
concept Described = requires {
  Describe<T>::fields;
};

// ---------------------------------------------------------------------------
// Values. `encode` writes one value; `decode` reads one, and its error text
// says what was expected (the caller adds the key).

using Decoded = std::expected<void, std::string>;

Json encode(const std::string& v);
Json encode(bool v);
Json encode(std::uint32_t v);
Json encode(std::uint64_t v);
Json encode(std::int64_t v);
Json encode(double v);  // not finite: null
Json encode(TaskStatus v);
Json encode(const DownloadMode& v);

Decoded decode(const Json& j, std::string& out);
Decoded decode(const Json& j, bool& out);
Decoded decode(const Json& j, std::uint32_t& out);
Decoded decode(const Json& j, std::uint64_t& out);
Decoded decode(const Json& j, std::int64_t& out);
Decoded decode(const Json& j, double& out);
Decoded decode(const Json& j, TaskStatus& out);
Decoded decode(const Json& j, DownloadMode& out);

template <Described R>
Json encode(const R& record);
template <Described R>
Decoded decode(const Json& j, R& out);

template <class T>
Json encode(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(encode(item));
  return array;
}

std::string key_error(std::string_view key, std::string_view what);

template <class T>
Decoded decode(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return std::unexpected(std::string("应为数组"));
  std::vector<T> items;
  items.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    if (auto ok = decode(j[i], item); !ok)
      return std::unexpected(key_error(std::to_string(i), ok.error()));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <Described R>
Json encode(const R& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... f) {
        auto put = [&](const auto& desc) {
          const auto& value = record.*(desc.member);
          using V = std::remove_cvref_t<decltype(value)>;
          if constexpr (requires {
                          value.has_value();
                          typename V::value_type;
                        }) {
            if (value)
              object[std::string(desc.key)] = encode(*value);
            else if (Describe<R>::absent == Absent::null && !desc.omit_when_absent)
              object[std::string(desc.key)] = nullptr;
          } else {
            object[std::string(desc.key)] = encode(value);
          }
        };
        (put(f), ...);
      },
      Describe<R>::fields);
  return object;
}

template <Described R>
Decoded decode(const Json& j, R& out) {
  if (!j.is_object()) return std::unexpected(std::string("应为对象"));
  R record{};
  Decoded result;
  std::apply(
      [&](const auto&... f) {
        auto take = [&](const auto& desc) {
          if (!result) return;
          auto& slot = record.*(desc.member);
          using V = std::remove_cvref_t<decltype(slot)>;
          auto it = j.find(desc.key);
          if constexpr (requires {
                          slot.has_value();
                          typename V::value_type;
                        }) {
            if (it == j.end() || it->is_null()) {
              slot.reset();
              return;
            }
            typename V::value_type inner{};
            if (auto ok = decode(*it, inner); !ok)
              result = std::unexpected(key_error(desc.key, ok.error()));
            else
              slot = std::move(inner);
          } else {
            if (it == j.end()) {
              result = std::unexpected("缺少键 \"" + std::string(desc.key) + "\"");
              return;
            }
            if (auto ok = decode(*it, slot); !ok)
              result = std::unexpected(key_error(desc.key, ok.error()));
          }
        };
        (take(f), ...);
      },
      Describe<R>::fields);
  if (result) out = std::move(record);
  return result;
}

// Reads a whole value of type T, the form the dispatcher and the files use.
template <class T>
std::expected<T, std::string> read_as(const Json& j) {
  T value{};
  if (auto ok = decode(j, value); !ok) return std::unexpected(ok.error());
  return value;
}

}  // namespace tessaro
