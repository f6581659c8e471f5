// The output of `scutil --proxy`, as proxy detection reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto candidate = tessaro::proxy::parse_scutil_proxy(text);
  if (candidate) FUZZ_CHECK(candidate->source == "system" && !candidate->url.empty());
  return 0;
}
