// Absolute URLs parsed the way browsers do (the WHATWG rules), over libcurl's
// parser: lower-cased scheme and host, default ports dropped, outer spaces
// trimmed, tabs and line feeds removed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case; IPv6 in brackets; empty for e.g. mailto:
  std::optional<std::uint16_t> port;  // nothing when absent or the scheme's default
  std::string href;    // the serialised form
};

// The error is one of the WHATWG parser's texts, e.g. "relative URL without a base".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace tessaro
