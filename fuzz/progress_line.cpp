// One line of yt-dlp's output as the download reader hands it over.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = tessaro::ytdlp::parse_progress_line(line);
  // The percentage reaches the page as a JSON number, which cannot be NaN or infinite.
  if (parsed.percent) FUZZ_CHECK(std::isfinite(*parsed.percent));
  // The same line always reads the same way: the parser keeps no state.
  FUZZ_CHECK(tessaro::ytdlp::parse_progress_line(line) == parsed);
  return 0;
}
