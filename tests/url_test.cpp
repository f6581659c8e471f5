// The URL parser against the browser's rules for the cases this program
// meets: pasted links with stray white space, hosts in capitals, default
// ports, IPv6, non-web schemes, and each error text the page may show.
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "url.hpp"

namespace tessaro {
namespace {

struct Parsed {
  std::string input;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string href;
};

void PrintTo(const Parsed& c, std::ostream* os) {
  *os << '"' << c.input << '"';
}

class UrlParses : public testing::TestWithParam<Parsed> {};

TEST_P(UrlParses, AsABrowserWould) {
  const auto& c = GetParam();
  auto url = parse_url(c.input);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->href, c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlParses,
    testing::Values(
        // Scheme and host in capitals; the path keeps its case.
        Parsed{"HTTPS://WWW.YouTube.COM/Watch?v=AbC", "https", "www.youtube.com", std::nullopt,
               "https://www.youtube.com/Watch?v=AbC"},
        // Default ports go, others stay; leading zeros do not hide a default.
        Parsed{"http://example.com:80", "http", "example.com", std::nullopt, "http://example.com/"},
        Parsed{"https://example.com:443/a", "https", "example.com", std::nullopt,
               "https://example.com/a"},
        Parsed{"http://example.com:0080/", "http", "example.com", std::nullopt,
               "http://example.com/"},
        Parsed{"ws://h:80/s", "ws", "h", std::nullopt, "ws://h/s"},
        Parsed{"wss://h:443/s", "wss", "h", std::nullopt, "wss://h/s"},
        Parsed{"ftp://h:21/f", "ftp", "h", std::nullopt, "ftp://h/f"},
        Parsed{"https://h:80/", "https", "h", 80, "https://h:80/"},
        Parsed{"http://h:/", "http", "h", std::nullopt, "http://h/"},
        // IPv6 keeps its brackets, in lower case and compressed.
        Parsed{"http://[0:0:0:0:0:0:0:1]:8080/", "http", "[::1]", 8080, "http://[::1]:8080/"},
        Parsed{"http://[FE80::A]/", "http", "[fe80::a]", std::nullopt, "http://[fe80::a]/"},
        // IPv4 in any of the forms a browser reads, written as four numbers.
        Parsed{"http://0x7f.1/", "http", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
        Parsed{"http://1.2.3.4./", "http", "1.2.3.4", std::nullopt, "http://1.2.3.4/"},
        // Outer white space and control characters go; tabs and line breaks
        // inside go too, even in the host.
        Parsed{" \t\x01 https://exa\nmple.com/a\tb\r\nc \n ", "https", "example.com", std::nullopt,
               "https://example.com/abc"},
        // Slashes and backslashes after a web scheme, however many.
        Parsed{"http:example.com/x", "http", "example.com", std::nullopt, "http://example.com/x"},
        Parsed{"https:\\\\example.com\\a\\b?c\\d", "https", "example.com", std::nullopt,
               "https://example.com/a/b?c\\d"},
        Parsed{"https:///x", "https", "x", std::nullopt, "https://x/"},
        // Userinfo, query and fragment are kept, with spaces encoded.
        Parsed{"https://user:pa ss@Example.com/p?q=1 2#frag ment", "https", "example.com",
               std::nullopt, "https://user:pa%20ss@example.com/p?q=1%202#frag%20ment"},
        Parsed{"http://a@b@h/", "http", "h", std::nullopt, "http://a%40b@h/"},
        Parsed{"http://h/a/./b/../c?x#y", "http", "h", std::nullopt, "http://h/a/c?x#y"},
        Parsed{"http://ex%61mple.com/", "http", "example.com", std::nullopt, "http://example.com/"},
        // Other schemes parse too, with no host or the host as written.
        Parsed{"mailto:X@Y.example", "mailto", "", std::nullopt, "mailto:X@Y.example"},
        Parsed{"MAILTO:x@y", "mailto", "", std::nullopt, "mailto:x@y"},
        Parsed{"custom://Host:99/x", "custom", "Host", 99, "custom://Host:99/x"},
        Parsed{"custom:opaque text", "custom", "", std::nullopt, "custom:opaque text"},
        Parsed{"file:///tmp/a b", "file", "", std::nullopt, "file:///tmp/a%20b"},
        Parsed{"file://localhost/etc/hosts", "file", "", std::nullopt, "file:///etc/hosts"},
        Parsed{"file://Server/share", "file", "server", std::nullopt, "file://server/share"}));

struct Refused {
  std::string input;
  std::string error;
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << '"' << c.input << '"';
}

class UrlRefused : public testing::TestWithParam<Refused> {};

TEST_P(UrlRefused, WithTheParserText) {
  const auto& c = GetParam();
  auto url = parse_url(c.input);
  ASSERT_FALSE(url) << url->href;
  EXPECT_EQ(url.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlRefused,
    testing::Values(Refused{"", "relative URL without a base"},
                    Refused{"   ", "relative URL without a base"},
                    Refused{"www.youtube.com/watch?v=1", "relative URL without a base"},
                    Refused{"//example.com/", "relative URL without a base"},
                    Refused{"1http://example.com/", "relative URL without a base"},
                    Refused{"http://", "empty host"}, Refused{"http:///", "empty host"},
                    Refused{"http://:80/", "empty host"}, Refused{"http://user@/", "empty host"},
                    Refused{"https://?q", "empty host"}, Refused{"custom://u@/", "empty host"},
                    Refused{"http://h:99999/", "invalid port number"},
                    Refused{"http://h:65536", "invalid port number"},
                    Refused{"http://h:abc/", "invalid port number"},
                    Refused{"http://h:-1/", "invalid port number"},
                    Refused{"custom://h:8x/", "invalid port number"},
                    Refused{"http://[::1", "invalid IPv6 address"},
                    Refused{"http://[::1]x/", "invalid IPv6 address"},
                    Refused{"http://[::g]/", "invalid IPv6 address"},
                    Refused{"http://[fe80::1%25eth0]/", "invalid IPv6 address"},
                    Refused{"http://1.2.3.256/", "invalid IPv4 address"},
                    Refused{"http://foo.1/", "invalid IPv4 address"},
                    Refused{"http://1.2.3.4.5/", "invalid IPv4 address"},
                    Refused{"http://0x100000000/", "invalid IPv4 address"},
                    Refused{"http://a b/", "invalid domain character"},
                    Refused{"http://a<b/", "invalid domain character"},
                    Refused{"http://a|b/", "invalid domain character"},
                    Refused{"http://a%20b/", "invalid domain character"},
                    Refused{"file://h:1/x", "invalid domain character"},
                    Refused{"custom://a b/", "invalid domain character"}));

// The gate before every address that another program receives: only
// absolute http: and https: addresses pass; the rest, options included, get
// the message a person reads.
TEST(WebAddress, OnlyAbsoluteHttpAndHttpsPass) {
  struct Case {
    std::string input;
    std::string error;  // empty: passes
  };
  for (const auto& c : std::vector<Case>{
           {"https://www.youtube.com/watch?v=1", ""},
           {"HTTP://127.0.0.1:8000/clip.mp4", ""},
           {" https://b23.tv/abc \n", ""},
           {"https://example.com/v?next=--exec", ""},
           {"--exec=touch pwned", "无效链接: relative URL without a base"},
           {"-o/tmp/x", "无效链接: relative URL without a base"},
           {"--", "无效链接: relative URL without a base"},
           {"", "无效链接: relative URL without a base"},
           {"www.youtube.com/watch?v=1", "无效链接: relative URL without a base"},
           {"http://", "无效链接: empty host"},
           {"file:///etc/passwd", "仅允许 http/https 链接（当前: file）"},
           {"ftp://127.0.0.1/x", "仅允许 http/https 链接（当前: ftp）"},
           {"javascript:alert(1)", "仅允许 http/https 链接（当前: javascript）"},
           {"ytsearch:cats", "仅允许 http/https 链接（当前: ytsearch）"},
       }) {
    auto checked = parse_web_address(c.input);
    if (c.error.empty())
      EXPECT_TRUE(checked) << c.input << ": " << checked.error();
    else
      EXPECT_EQ(checked ? std::string("passed") : checked.error(), c.error) << c.input;
  }
}

bool curl_has_idn() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_IDN);
}

// An international name becomes punycode where curl can convert it; where
// it cannot, the name is kept as typed rather than refused.
TEST(Url, InternationalHostIsPunycodeWhenCurlHasIdn) {
  auto url = parse_url("https://MÜNCHEN.中文.example/a");
  ASSERT_TRUE(url) << url.error();
  if (curl_has_idn()) {
    EXPECT_EQ(url->host, "xn--mnchen-3ya.xn--fiq228c.example");
    EXPECT_EQ(url->href, "https://xn--mnchen-3ya.xn--fiq228c.example/a");
  } else {
    EXPECT_EQ(url->host, "mÜnchen.中文.example");
  }
}

TEST(Url, HostThatIsNoInternationalNameIsRefused) {
  if (!curl_has_idn()) GTEST_SKIP() << "curl without IDN keeps such hosts as they are";
  // U+FFFF is not a character, and a lone 0xFF byte is not UTF-8.
  EXPECT_EQ(parse_url("http://a\xEF\xBF\xBF.com/").error(), "invalid international domain name");
  EXPECT_EQ(parse_url("http://a\xFF.com/").error(), "invalid international domain name");
}

// A reference read against a page's address, as a link on that page is.
TEST(ResolveUrl, ReadsAReferenceAgainstItsPage) {
  const std::string page = "https://list.example/p/page?x=1#top";
  for (const auto& [reference, expected] : std::vector<std::pair<std::string, std::string>>{
           {"clip.mp4?a", "https://list.example/p/clip.mp4?a"},
           {"../../../up", "https://list.example/up"},
           {"/root", "https://list.example/root"},
           {"//cdn.example/x", "https://cdn.example/x"},
           {"?page=2", "https://list.example/p/page?page=2"},
           {"#entry", "https://list.example/p/page?x=1#entry"},
           {"  spaced name.mp4\n", "https://list.example/p/spaced%20name.mp4"},
           {"\\\\other.example\\v", "https://other.example/v"},
           {"HTTP://Example.COM:80/a", "http://example.com/a"},
           {"ftp://files.example/f", "ftp://files.example/f"},
       }) {
    auto resolved = resolve_url(page, reference);
    ASSERT_TRUE(resolved) << reference << ": " << resolved.error();
    EXPECT_EQ(resolved->href, expected) << reference;
  }
  // Without a base that is an address, only an absolute reference stands.
  EXPECT_FALSE(resolve_url("", "clip.mp4"));
  EXPECT_FALSE(resolve_url("not an address", "clip.mp4"));
  EXPECT_EQ(resolve_url("", "https://v.example/a")->href, "https://v.example/a");
}

}  // namespace
}  // namespace tessaro
