// The text of tool_check.json as the start-up reads it, against a fixed clock.
// Whatever the file holds, what is kept is a time that is not ahead of the
// clock and a latest release that is a plain yt-dlp version date, or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "helpers.hpp"
#include "state.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kNow = 1736942400;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tessaro::ToolCheck check = tessaro::read_tool_check(text, kNow);
  if (check.checked_at) FUZZ_CHECK(*check.checked_at >= 0 && *check.checked_at <= kNow);
  if (check.ytdlp_latest) {
    FUZZ_CHECK(check.checked_at.has_value());
    FUZZ_CHECK(tessaro::ytdlp::parse_ytdlp_version(*check.ytdlp_latest).has_value());
    FUZZ_CHECK(tessaro::trim_ascii(*check.ytdlp_latest) == *check.ytdlp_latest);
  }
  return 0;
}
