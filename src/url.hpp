// Absolute URLs parsed the way browsers do (the WHATWG rules), over libcurl's
// parser: outer spaces trimmed, tabs and line feeds removed, scheme in lower
// case, default ports dropped. Hosts of the web's schemes (http, https, ws,
// wss, ftp, file) are lower-cased, percent-decoded and turned into punycode
// when curl has IDN support (without it a non-ASCII host stays in UTF-8);
// hosts of other schemes are kept as written, as browsers keep them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string host;                   // IPv6 in brackets; empty for e.g. mailto: and file:///
  std::optional<std::uint16_t> port;  // nothing when absent or the scheme's default
  std::string href;                   // the serialised form
};

// The error is one of the WHATWG parser's texts, e.g. "relative URL without a base".
std::expected<Url, std::string> parse_url(std::string_view text);

// The gate for every address this program hands to another program (yt-dlp,
// the system's opener): an absolute http: or https: URL. Anything else, an
// option such as "--exec=..." included, is refused with the message a person
// reads: "无效链接: {}" with the parser's text, or "仅允许 http/https 链接（当前: {}）"
// with the scheme.
std::expected<Url, std::string> parse_web_address(std::string_view text);

// `reference` read against `base` as a page's link is: an absolute address
// stands alone, a scheme-relative one ("//host/x") takes the base's scheme,
// and a path, query or fragment replaces the base's own. The answer is in
// parse_url's form; the error is one of its texts, or "invalid URL" when the
// two do not combine.
std::expected<Url, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace tessaro
