// yt-dlp's standard error turned into the message a failed task shows. The
// input is the task's URL, a line feed, then the error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  const std::string_view url = feed == std::string_view::npos ? input : input.substr(0, feed);
  const std::string_view error =
      feed == std::string_view::npos ? std::string_view{} : input.substr(feed + 1);
  // A failed task always has something to show.
  FUZZ_CHECK(!tessaro::ytdlp::humanize_error(error, url).empty());
  return 0;
}
