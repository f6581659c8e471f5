// libcurl's parser knows the shape of a URL but not the browser's habits:
// it keeps the host's case, accepts hosts a browser refuses ("1.2.3.256",
// "a|b"), refuses scheme-only forms a browser accepts ("mailto:x@y") and
// keeps default ports. The steps below do what the WHATWG rules add and
// leave to curl what it does well: IPv6 checks and compression, IDN to
// punycode, dot segments in paths and the final serialisation.
#include "url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "helpers.hpp"

namespace tessaro {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";
constexpr std::string_view kInvalid = "invalid URL";

using Failure = std::unexpected<std::string>;
Failure fail(std::string_view text) {
  return Failure(std::string(text));
}

// The schemes with a fixed meaning on the web; only these get host
// normalisation, default ports and the lenient slash handling.
struct Special {
  std::string_view scheme;
  int default_port;  // -1: none (file)
};
constexpr std::array<Special, 6> kSpecial = {{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const Special* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// --- percent-encoding ---------------------------------------------------------

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0) return false;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '|';
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Path, then "?" and the query, then "#" and the fragment, each encoded with
// its own set, so that curl never sees a space or a control character.
std::string encode_tail(std::string_view tail, EncodeSet path_set, bool special) {
  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  if (auto hash = tail.find('#'); hash != std::string_view::npos) {
    fragment = tail.substr(hash + 1);
    tail = tail.substr(0, hash);
    has_fragment = true;
  }
  if (auto mark = tail.find('?'); mark != std::string_view::npos) {
    query = tail.substr(mark + 1);
    tail = tail.substr(0, mark);
    has_query = true;
  }
  std::string out = encode(tail, path_set);
  if (has_query) out += "?" + encode(query, special ? EncodeSet::special_query : EncodeSet::query);
  if (has_fragment) out += "#" + encode(fragment, EncodeSet::fragment);
  return out;
}

// --- curl ---------------------------------------------------------------------

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string take(char* text) {
  std::string out = text ? text : "";
  curl_free(text);
  return out;
}

// libidn2, which curl uses for punycode, reads the host in the charset of
// the current locale; a program that never called setlocale runs in the C
// locale, where every non-ASCII host would fail. The switch is per thread.
class Utf8Locale {
 public:
  Utf8Locale() {
    static const locale_t utf8 = [] {
      for (const char* name : {"C.UTF-8", "en_US.UTF-8", "UTF-8"})
        if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
      return static_cast<locale_t>(0);
    }();
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_) uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

struct CurlParsed {
  CurlUrl handle;
  CURLUcode code;
};

CurlParsed curl_parse(const std::string& text) {
  CurlUrl handle(curl_url());
  if (!handle) return {nullptr, CURLUE_OUT_OF_MEMORY};
  auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  return {std::move(handle), code};
}

// --- hosts --------------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// One part of an IPv4 address in decimal, octal (leading 0) or hex (0x);
// nothing when it is not a number. Values above 2^32 are clamped, which is
// enough to reject them.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// A host whose last label is a number is an IPv4 address to a browser, and
// then it must be a valid one: "foo.1" and "1.2.3.256" are refused.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail(kBadIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kBadIpv4);
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kBadIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

std::expected<std::string, std::string> ipv6_host(std::string_view text) {
  // A zone identifier ("%25eth0") is curl's extension; browsers refuse it.
  if (!text.ends_with(']') || text.find('%') != std::string_view::npos) return fail(kBadIpv6);
  auto parsed = curl_parse("http://" + std::string(text) + "/");
  if (parsed.code != CURLUE_OK) return fail(kBadIpv6);
  char* host = nullptr;
  if (curl_url_get(parsed.handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return fail(kBadIpv6);
  return ascii_lower(take(host));
}

// The host of a web URL as a browser keeps it: percent-decoded, lower case,
// international names in punycode, IPv4 in dotted form.
std::expected<std::string, std::string> special_host(std::string_view text) {
  if (text.starts_with('[')) return ipv6_host(text);
  std::string host = ascii_lower(percent_decode(text));
  if (host.empty()) return fail(kEmptyHost);
  for (unsigned char c : host)
    if (forbidden_domain_char(c)) return fail(kBadDomainChar);
  if (!is_ascii(host)) {
    auto parsed = curl_parse("http://" + host + "/");
    if (parsed.code != CURLUE_OK) return fail(kBadIdn);
    char* puny = nullptr;
    CURLUcode code;
    {
      Utf8Locale utf8;
      code = curl_url_get(parsed.handle.get(), CURLUPART_HOST, &puny, CURLU_PUNYCODE);
    }
    // curl 7.88 leaves its copy of the host behind when the conversion
    // fails, so the text is taken (and freed) whatever the answer.
    std::string converted = take(puny);
    // A curl built without IDN support (macOS's own, for one) cannot convert;
    // the name then stays in UTF-8, which curl still carries.
    if (code == CURLUE_OK)
      host = ascii_lower(converted);
    else if (code != CURLUE_LACKS_IDN)
      return fail(kBadIdn);
    if (host.empty()) return fail(kEmptyHost);
    for (unsigned char c : host)
      if (forbidden_domain_char(c)) return fail(kBadDomainChar);
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  // curl's own host check is a little stricter than a browser's (it refuses
  // "!", "$", "*" and a few more); what it refuses, this module refuses too.
  if (curl_parse("http://" + host + "/").code != CURLUE_OK) return fail(kBadDomainChar);
  return host;
}

// --- authority ----------------------------------------------------------------

struct Authority {
  bool has_userinfo = false;
  std::string_view userinfo;
  std::string_view host;
  bool has_port = false;
  std::string_view port;
};

Authority split_authority(std::string_view authority) {
  Authority out;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    out.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  // The host ends at the first ":" outside the brackets of an IPv6 address.
  bool in_brackets = false;
  std::size_t i = 0;
  for (; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) break;
  }
  out.host = authority.substr(0, i);
  if (i < authority.size()) {
    out.has_port = true;
    out.port = authority.substr(i + 1);
  }
  return out;
}

std::string serialise_userinfo(std::string_view userinfo) {
  std::string_view user = userinfo, password;
  if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
    user = userinfo.substr(0, colon);
    password = userinfo.substr(colon + 1);
  }
  std::string out = encode(user, EncodeSet::userinfo);
  if (!password.empty()) out += ":" + encode(password, EncodeSet::userinfo);
  if (!out.empty()) out += "@";
  return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(kBadPort);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(kBadPort);
  }
  return static_cast<std::uint16_t>(value);
}

std::string port_text(std::optional<std::uint16_t> port) {
  return port ? ":" + std::to_string(*port) : std::string();
}

// The part of `rest` (what follows "//") up to the path, and what follows it.
std::pair<std::string_view, std::string_view> cut_authority(std::string_view rest) {
  auto end = rest.find_first_of("/?#");
  if (end == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, end), rest.substr(end)};
}

// --- the three kinds of URL ---------------------------------------------------

// http, https, ws, wss and ftp.
std::expected<Url, std::string> parse_web(Url url, std::string_view rest, const Special& special) {
  // Browsers ignore any number of slashes (or backslashes, turned into
  // slashes already) between the scheme and the host.
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  auto [authority, tail] = cut_authority(rest);
  auto parts = split_authority(authority);
  if (parts.host.empty()) return fail(kEmptyHost);
  auto host = special_host(parts.host);
  if (!host) return fail(host.error());
  auto port = parse_port(parts.port);
  if (!port) return fail(port.error());
  if (*port && **port == special.default_port) port->reset();

  auto parsed = curl_parse(url.scheme + "://" + serialise_userinfo(parts.userinfo) + *host +
                           port_text(*port) + encode_tail(tail, EncodeSet::path, true));
  switch (parsed.code) {
    case CURLUE_OK:
      break;
    case CURLUE_BAD_PORT_NUMBER:
      return fail(kBadPort);
    case CURLUE_BAD_IPV6:
      return fail(kBadIpv6);
    case CURLUE_NO_HOST:
      return fail(kEmptyHost);
    case CURLUE_LACKS_IDN:
      return fail(kBadIdn);
    default:
      // Path, query and fragment are encoded above and the host is checked,
      // so whatever curl still objects to sits in the authority.
      return fail(kBadDomainChar);
  }
  char* href = nullptr;
  if (curl_url_get(parsed.handle.get(), CURLUPART_URL, &href, 0) != CURLUE_OK)
    return fail(kBadDomainChar);
  url.host = std::move(*host);
  url.port = *port;
  url.href = take(href);
  return url;
}

// file: the host is optional, "localhost" means none, and there is no port.
std::expected<Url, std::string> parse_file(Url url, std::string_view rest) {
  std::string host;
  std::string_view tail = rest;
  if (rest.starts_with("//")) {
    auto [authority, after] = cut_authority(rest.substr(2));
    tail = after;
    if (!authority.empty() && ascii_lower(authority) != "localhost") {
      auto parsed_host = special_host(authority);
      if (!parsed_host) return fail(parsed_host.error());
      if (*parsed_host != "localhost") host = std::move(*parsed_host);
    }
  }
  std::string path = encode_tail(tail, EncodeSet::path, true);
  if (!path.starts_with('/')) path.insert(0, "/");
  // curl normalises the path of a file URL only without a host; the host is
  // put back into the text afterwards.
  auto parsed = curl_parse("file://" + path);
  char* href = nullptr;
  if (parsed.code != CURLUE_OK ||
      curl_url_get(parsed.handle.get(), CURLUPART_URL, &href, 0) != CURLUE_OK)
    return fail(kBadDomainChar);
  std::string serialised = take(href);
  url.href = "file://" + host + serialised.substr(std::string_view("file://").size());
  url.host = std::move(host);
  return url;
}

// Any other scheme (mailto:, custom application schemes): the text is kept
// as written, with only what must be percent-encoded encoded; a host, when
// there is one, keeps its case, as browsers keep it.
std::expected<Url, std::string> parse_other(Url url, std::string_view rest) {
  if (!rest.starts_with("//")) {
    auto set = rest.starts_with('/') ? EncodeSet::path : EncodeSet::c0;
    url.href = url.scheme + ":" + encode_tail(rest, set, false);
    return url;
  }
  auto [authority, tail] = cut_authority(rest.substr(2));
  auto parts = split_authority(authority);
  std::string host;
  if (parts.host.empty()) {
    if (parts.has_userinfo || parts.has_port) return fail(kEmptyHost);
  } else if (parts.host.starts_with('[')) {
    auto v6 = ipv6_host(parts.host);
    if (!v6) return fail(v6.error());
    host = std::move(*v6);
  } else {
    for (unsigned char c : parts.host)
      if (forbidden_host_char(c)) return fail(kBadDomainChar);
    host = encode(parts.host, EncodeSet::c0);
  }
  auto port = parse_port(parts.port);
  if (!port) return fail(port.error());
  url.href = url.scheme + "://" + serialise_userinfo(parts.userinfo) + host + port_text(*port) +
             encode_tail(tail, EncodeSet::path, false);
  url.host = std::move(host);
  url.port = *port;
  return url;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);

  // Outer C0 controls and spaces go; tabs and line breaks go everywhere
  // (a link copied across two lines still opens).
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && outer(text.front())) text.remove_prefix(1);
  while (!text.empty() && outer(text.back())) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  if (input.empty() || !is_alpha(input[0])) return fail(kRelative);
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return fail(kRelative);

  Url url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  std::string rest = input.substr(colon + 1);
  const Special* special = special_scheme(url.scheme);
  if (!special) return parse_other(std::move(url), rest);

  // For the web's schemes a backslash before the query is a slash.
  auto end = std::min(rest.find_first_of("?#"), rest.size());
  for (std::size_t i = 0; i < end; ++i)
    if (rest[i] == '\\') rest[i] = '/';
  if (url.scheme == "file") return parse_file(std::move(url), rest);
  return parse_web(std::move(url), rest, *special);
}

std::expected<Url, std::string> parse_web_address(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return std::unexpected("无效链接: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected("仅允许 http/https 链接（当前: " + parsed->scheme + "）");
  return parsed;
}

std::expected<Url, std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (auto absolute = parse_url(reference)) return absolute;
  auto parsed_base = parse_url(base);
  if (!parsed_base) return parsed_base;
  // The reference is cleaned as parse_url cleans an address: outer controls
  // and spaces go, tabs and line breaks go everywhere, and for the web's
  // schemes a backslash before the query is a slash.
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!reference.empty() && outer(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && outer(reference.back())) reference.remove_suffix(1);
  std::string relative;
  for (char c : reference)
    if (c != '\t' && c != '\n' && c != '\r') relative += c;
  if (special_scheme(parsed_base->scheme)) {
    const auto end = std::min(relative.find_first_of("?#"), relative.size());
    for (std::size_t i = 0; i < end; ++i)
      if (relative[i] == '\\') relative[i] = '/';
  }
  // A query or a fragment alone replaces the base's own, and keeps the rest
  // of it; curl's own rules would drop the base's last segment or query.
  const std::string& href = parsed_base->href;
  if (relative.starts_with('#')) return parse_url(href.substr(0, href.find('#')) + relative);
  if (relative.starts_with('?'))
    return parse_url(href.substr(0, href.find_first_of("?#")) + relative);
  // curl resolves any other relative reference against the address its
  // handle holds (dot segments removed); the combination is then parsed
  // again so that it reads like every other address.
  CurlParsed parsed = curl_parse(href);
  if (parsed.code != CURLUE_OK) return fail(kInvalid);
  if (curl_url_set(parsed.handle.get(), CURLUPART_URL, relative.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
    return fail(kInvalid);
  char* joined = nullptr;
  if (curl_url_get(parsed.handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK)
    return fail(kInvalid);
  return parse_url(take(joined));
}

}  // namespace tessaro
