// One line of yt-dlp's output as the download reader hands it over, and the
// same bytes as a line of the file through which yt-dlp names a run's
// finished file (the run's token, a space, the path as a JSON string).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = tessaro::ytdlp::parse_progress_line(line);
  // The percentage reaches the page as a JSON number, which cannot be NaN or infinite.
  if (parsed.percent) FUZZ_CHECK(std::isfinite(*parsed.percent));
  // The same line always reads the same way: the parser keeps no state.
  FUZZ_CHECK(tessaro::ytdlp::parse_progress_line(line) == parsed);

  // Whatever the line says, an accepted path names a file below the folder
  // (which does not exist, so no link of it resolves elsewhere) and holds no
  // NUL that would cut it short for the system.
  const std::filesystem::path folder = "/nonexistent-home/Downloads/Tessaro";
  if (auto path = tessaro::ytdlp::parse_final_path_line(line, "t0ken", folder)) {
    FUZZ_CHECK(path->find('\0') == std::string::npos);
    FUZZ_CHECK(tessaro::path_below(*path, folder));
  }
  return 0;
}
