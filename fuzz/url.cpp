// A pasted link, as the URL parser and the host lookup of the command-line
// builder and the error texts read it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "url.hpp"
#include "ytdlp/ytdlp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // host_of is called on anything the page sends and must never throw; an
  // exception escaping here ends the run as a crash.
  const auto host = ytdlp::host_of(text);
  const auto url = parse_url(text);
  if (!url) {
    FUZZ_CHECK(!url.error().empty());
    FUZZ_CHECK(!host);
    return 0;
  }
  // A serialised URL is its own serialisation, as in browsers: what the
  // parser writes out, it reads back the same.
  const auto again = parse_url(url->href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href == url->href);
  FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port);
  return 0;
}
