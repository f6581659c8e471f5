// yt-dlp's --dump-single-json output, as the probe reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "types.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A base address, so that a list's relative entries are resolved too.
  const auto info = ytdlp::parse_probe_json(bytes, "https://list.example/a/page?x=1");
  if (!info) {
    FUZZ_CHECK(!info.error().empty());
    return 0;
  }
  // What the probe answers is sent to the page as a record, and the page's
  // record must read back as the same value.
  const std::string sent = dump_compact(encode(*info));
  const Json received = Json::parse(sent, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!received.is_discarded());
  const auto again = read_as<VideoInfo>(received);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *info);
  return 0;
}
