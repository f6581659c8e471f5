// Writes what the backend's own writers make of every record that crosses to
// the page, for the page's contract test (web/src/lib/types.contract.test.ts),
// which compares it with the page's hand-written types.
//
// Each record is filled generically from its description, so a field added to
// a description shows up here without anyone remembering this file. Every
// record gets three samples, the first with every key the writer can write:
//   every optional value set, floats finite;
//   every optional value empty (which keys are left out, which are null);
//   every optional value set, every float not finite (written as null).
//
// usage: record_samples OUTPUT.json
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "proxy.hpp"
#include "tools.hpp"
#include "types.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

struct Fill {
  bool optionals = true;
  bool finite = true;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
T sample(Fill fill);

template <class R>
R sample_record(Fill fill) {
  R record{};
  std::apply(
      [&](const auto&... f) {
        auto put = [&](const auto& desc) {
          auto& slot = record.*(desc.member);
          slot = sample<std::remove_cvref_t<decltype(slot)>>(fill);
        };
        (put(f), ...);
      },
      Describe<R>::fields);
  return record;
}

template <class T>
T sample(Fill fill) {
  if constexpr (IsOptional<T>::value) {
    if (!fill.optionals) return std::nullopt;
    return sample<typename T::value_type>(fill);
  } else if constexpr (IsVector<T>::value) {
    // One element, so that records inside an array are filled as well.
    return T{sample<typename T::value_type>(fill)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return fill.finite ? 42.5 : std::numeric_limits<double>::quiet_NaN();
  } else if constexpr (std::is_integral_v<T>) {
    return 7;
  } else if constexpr (std::is_same_v<T, TaskStatus>) {
    return TaskStatus::running;
  } else if constexpr (std::is_same_v<T, DownloadMode>) {
    return VideoMode{"1080", "mp4"};
  } else {
    static_assert(Described<T>, "no sample for this field type");
    return sample_record<T>(fill);
  }
}

template <class R>
Json samples_of() {
  Json list = Json::array();
  for (Fill fill : {Fill{true, true}, Fill{false, true}, Fill{true, false}})
    list.push_back(encode(sample_record<R>(fill)));
  return list;
}

Json all_samples() {
  Json records = Json::object();
  records["AppSettings"] = samples_of<AppSettings>();
  records["SubtitlesOption"] = samples_of<SubtitlesOption>();
  records["DownloadRequest"] = samples_of<DownloadRequest>();
  records["DownloadTask"] = samples_of<DownloadTask>();
  records["HistoryItem"] = samples_of<HistoryItem>();
  records["ProgressUpdate"] = samples_of<ProgressUpdate>();
  records["VideoFormat"] = samples_of<VideoFormat>();
  records["PlaylistEntry"] = samples_of<PlaylistEntry>();
  records["VideoInfo"] = samples_of<VideoInfo>();
  records["YtDlpStatus"] = samples_of<YtDlpStatus>();
  records["JsRuntime"] = samples_of<JsRuntime>();
  records["ProxyCandidate"] = samples_of<ProxyCandidate>();
  // Not a described record but an object the installer builds by hand: the
  // last event of an install is the one with every key.
  records["InstallProgress"] =
      Json::array({ytdlp::install_progress_payload("yt-dlp", 100, 100, true),
                   ytdlp::install_progress_payload("deno", 25, 100, false)});

  // Also built by hand: the payload of "tools://updated".
  records["ToolUpdated"] = Json::array({tool_updated_payload("2025.01.10")});

  // The union travels as one object per variant, tagged by "kind".
  Json unions = Json::object();
  unions["DownloadMode"] = Json::array({encode(DownloadMode{VideoMode{"1080", "mp4"}}),
                                        encode(DownloadMode{AudioMode{"mp3", "192"}}),
                                        encode(DownloadMode{CustomMode{"bv*+ba"}})});

  Json strings = Json::object();
  Json statuses = Json::array();
  for (auto status : {TaskStatus::pending, TaskStatus::running, TaskStatus::postprocessing,
                      TaskStatus::completed, TaskStatus::failed, TaskStatus::cancelled})
    statuses.push_back(encode(status));
  strings["TaskStatus"] = statuses;

  return Json{{"records", records}, {"unions", unions}, {"strings", strings}};
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << tessaro::dump_indented(tessaro::all_samples()) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
