// The five gsettings answers proxy detection reads on GNOME. The input holds
// them in order, separated by NUL bytes (which gsettings never prints).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::array<std::string, 5> fields;
  for (auto& field : fields) {
    const std::size_t end = rest.find('\0');
    field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  const tessaro::proxy::GsettingsOutput output{fields[0], fields[1], fields[2], fields[3],
                                               fields[4]};
  const auto candidate = tessaro::proxy::parse_gsettings_proxy(output);
  if (candidate) FUZZ_CHECK(candidate->source == "system" && !candidate->url.empty());
  for (const auto& field : fields) tessaro::proxy::gsettings_value(field);
  return 0;
}
