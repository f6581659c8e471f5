/*
 * Supplies the per-value half of the JSON conversion: how one string, number, flag, status or
 * download mode is written and read. The record and list templates in the header call these
 * overloads for their members, and the download mode calls back into those templates for the
 * fields of its variant. A decoder tests the JSON type first, reports a mismatch as text instead
 * of throwing, and assigns its output only on success. The status names, default settings and
 * error wording live here too.
 */
#include "types.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "helpers.hpp"

namespace tessaro {

// The -1 keeps everything on one line. The replace handler writes U+FFFD for invalid bytes, where
// the library's default handler would throw.
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_indented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {
// Must stay in the order of the TaskStatus enumerators: to_string indexes it by enumerator value
// and decode casts the matching index back.
constexpr std::array<std::string_view, 6> kStatusNames = {"pending",   "running", "postprocessing",
                                                          "completed", "failed",  "cancelled"};

std::string type_name(const Json& j) {
  return j.type_name();
}

// A caller's text as a message may quote it: valid UTF-8 and at most a short
// beginning, since the text may come in any size and any bytes.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kLimit = 64;
  if (text.size() <= kLimit) return lossy_utf8(text);
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: with a three-byte character starting at byte 63, cut goes from 64
  // to 63 and the whole character is dropped.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return lossy_utf8(std::string_view(text).substr(0, cut)) + "…";
}
}  // namespace

std::string_view to_string(TaskStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

bool is_final(TaskStatus status) {
  return status == TaskStatus::completed || status == TaskStatus::failed ||
         status == TaskStatus::cancelled;
}

// Differs from a plain SubtitlesOption{}, where embed is false and the language list is empty.
SubtitlesOption default_subtitles() {
  return {.enabled = false,
          .auto_generated = false,
          .embed = true,
          .languages = {"zh-Hans", "zh-Hant", "zh-CN", "en"}};
}

// Only the folder is worked out here; the rest comes from the member initialisers, so the optional
// settings stay absent.
AppSettings default_settings() {
  AppSettings s;
  auto folder = default_download_folder();
  s.output_dir = folder ? lossy_utf8(folder->native()) : std::string("./Downloads");
  return s;
}

// Nests as errors travel outwards, outermost key first: a text in the first format's fps reads 键
// "formats": 键 "0": 键 "fps": followed by the reason.
std::string key_error(std::string_view key, std::string_view what) {
  return "键 \"" + std::string(key) + "\": " + std::string(what);
}

Json encode(const std::string& v) {
  return v;
}
Json encode(bool v) {
  return v;
}
Json encode(std::uint32_t v) {
  return v;
}
Json encode(std::uint64_t v) {
  return v;
}
Json encode(std::int64_t v) {
  return v;
}
Json encode(double v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return nullptr;
  return v;
}
Json encode(TaskStatus v) {
  return std::string(to_string(v));
}

Json encode(const DownloadMode& v) {
  return std::visit(
      [](const auto& mode) {
        using M = std::decay_t<decltype(mode)>;
        // The JSON type keeps insertion order, so "kind" comes before the variant's own fields.
        Json object = Json::object();
        if constexpr (std::is_same_v<M, VideoMode>) object["kind"] = "video";
        if constexpr (std::is_same_v<M, AudioMode>) object["kind"] = "audio";
        if constexpr (std::is_same_v<M, CustomMode>) object["kind"] = "custom";
        Json fields = encode(mode);
        for (auto& [k, val] : fields.items()) object[k] = std::move(val);
        return object;
      },
      v);
}

Decoded decode(const Json& j, std::string& out) {
  if (!j.is_string()) return std::unexpected("应为字符串，实际为 " + type_name(j));
  out = j.get_ref<const std::string&>();
  return {};
}

Decoded decode(const Json& j, bool& out) {
  if (!j.is_boolean()) return std::unexpected("应为布尔值，实际为 " + type_name(j));
  out = j.get<bool>();
  return {};
}

namespace {
// JSON numbers parse as unsigned when non-negative and whole, as signed when
// negative and whole, and as floating point otherwise; a fraction is never an
// integer, even when it happens to be 2.0.
template <class Int>
Decoded decode_integer(const Json& j, Int& out, const char* expected) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    // A larger value falls through to the shared error below: 4294967296 is refused for a 32-bit
    // target.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(v);
      return {};
    }
  } else if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    // A signed target here is 64 bits wide, so any value fits. For unsigned ones -1 is refused;
    // the upper bound matters because JSON built in code can hold a non-negative number as signed.
    if (std::is_signed_v<Int> ||
        (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(v);
      return {};
    }
  }
  // Only a number is quoted: anything else could be megabytes long, nested
  // past any sensible depth or, built by hand, not even valid UTF-8.
  return std::unexpected(std::string(expected) + "，实际为 " +
                         (j.is_number() ? j.dump() : type_name(j)));
}
}  // namespace

Decoded decode(const Json& j, std::uint32_t& out) {
  return decode_integer(j, out, "应为 0 到 4294967295 的整数");
}
Decoded decode(const Json& j, std::uint64_t& out) {
  return decode_integer(j, out, "应为非负整数");
}
Decoded decode(const Json& j, std::int64_t& out) {
  return decode_integer(j, out, "应为整数");
}

Decoded decode(const Json& j, double& out) {
  if (!j.is_number()) return std::unexpected("应为数字，实际为 " + type_name(j));
  out = j.get<double>();
  return {};
}

Decoded decode(const Json& j, TaskStatus& out) {
  if (!j.is_string()) return std::unexpected("应为任务状态字符串，实际为 " + type_name(j));
  const auto& text = j.get_ref<const std::string&>();
  // The match is exact, including case.
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (text == kStatusNames[i]) {
      out = static_cast<TaskStatus>(i);
      return {};
    }
  }
  return std::unexpected("未知的任务状态 \"" + excerpt(text) + "\"");
}

Decoded decode(const Json& j, DownloadMode& out) {
  if (!j.is_object()) return std::unexpected("应为对象，实际为 " + type_name(j));
  auto kind = j.find("kind");
  if (kind == j.end()) return std::unexpected(std::string("缺少键 \"kind\""));
  if (!kind->is_string()) return std::unexpected(key_error("kind", "应为字符串"));
  const auto& name = kind->get_ref<const std::string&>();
  // Decodes into its own copy of the variant, so a missing or wrong field leaves out untouched.
  // The record decoder looks up only the keys it describes and therefore ignores "kind".
  auto take = [&]<class M>(M mode) -> Decoded {
    if (auto ok = decode(j, mode); !ok) return ok;
    out = std::move(mode);
    return {};
  };
  if (name == "video") return take(VideoMode{});
  if (name == "audio") return take(AudioMode{});
  if (name == "custom") return take(CustomMode{});
  return std::unexpected("未知的下载方式 \"" + excerpt(name) + "\"（应为 video、audio 或 custom）");
}

}  // namespace tessaro
