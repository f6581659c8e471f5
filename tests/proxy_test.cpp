/*
 * Checks the parts of the proxy lookup that need neither a child process nor a socket. The parsers
 * get text as scutil and gsettings would print it, and env_proxy reads variables set in the test
 * process. The lookup tests walk tables of inputs and expected candidates, where nullopt means
 * that the source offers no proxy. Only the environment test touches state shared with other
 * tests, and it restores that through a guard.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proxy.hpp"
#include "proxy_support.hpp"

namespace tessaro {
namespace {

using proxy::GsettingsOutput;

// Shared by the scutil and gsettings tables, so both parsers are held to the same kind, label and
// source.
ProxyCandidate system_http(std::string url) {
  return {"http", std::move(url), "系统 HTTP 代理", "system"};
}
ProxyCandidate system_socks(std::string url) {
  return {"socks5", std::move(url), "系统 SOCKS 代理", "system"};
}

TEST(ScutilProxy, ReadsTheSixKeysAsWritten) {
  // What scutil prints on a Mac with Clash's system proxy switched on.
  const std::string clash =
      "<dictionary> {\n"
      "  ExceptionsList : <array> {\n"
      "    0 : 127.0.0.1\n"
      "    1 : localhost\n"
      "  }\n"
      "  FTPPassive : 1\n"
      "  HTTPEnable : 1\n"
      "  HTTPPort : 7890\n"
      "  HTTPProxy : 127.0.0.1\n"
      "  HTTPSEnable : 1\n"
      "  HTTPSPort : 7890\n"
      "  HTTPSProxy : 127.0.0.1\n"
      "  SOCKSEnable : 1\n"
      "  SOCKSPort : 7891\n"
      "  SOCKSProxy : 127.0.0.1\n"
      "}\n";
  // A candidate needs its enable flag, a host that is not empty and a port other than 0. When HTTP
  // lacks one of them, SOCKS is tried by the same rule.
  struct Case {
    const char* what;
    std::string text;
    std::optional<ProxyCandidate> expected;
  };
  const std::vector<Case> cases = {
      {"HTTP wins over SOCKS", clash, system_http("http://127.0.0.1:7890")},
      {"HTTP port 0 falls back to SOCKS",
       "HTTPEnable : 1\nHTTPProxy : 127.0.0.1\nHTTPPort : 0\n"
       "SOCKSEnable : 1\nSOCKSProxy : 10.0.0.2\nSOCKSPort : 1080\n",
       system_socks("socks5://10.0.0.2:1080")},
      {"HTTPS keys are not HTTP keys",
       "HTTPSEnable : 1\nHTTPSProxy : 127.0.0.1\nHTTPSPort : 7890\n", std::nullopt},
      {"HTTP disabled", "HTTPEnable : 0\nHTTPProxy : 127.0.0.1\nHTTPPort : 7890\n", std::nullopt},
      {"enabled when the value holds a 1 anywhere",
       "HTTPEnable : 01\nHTTPProxy : h\nHTTPPort : 1\n", system_http("http://h:1")},
      {"IPv6 host cut at its first colon", "HTTPEnable : 1\nHTTPProxy : fe80::1\nHTTPPort : 8080\n",
       system_http("http://fe80:8080")},
      {"port cut at a second colon", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 8080:9\n",
       system_http("http://h:8080")},
      {"later line overwrites an earlier one",
       "HTTPEnable : 1\nHTTPProxy : old\nHTTPPort : 1\nHTTPProxy : new\nHTTPPort : 3128\n"
       "HTTPEnable : 0\nHTTPEnable : 1\n",
       system_http("http://new:3128")},
      {"later disable wins", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 1\nHTTPEnable : 0\n",
       std::nullopt},
      {"port above 16 bits reads as 0", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 65536\n",
       std::nullopt},
      {"port with trailing letters reads as 0", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 80a\n",
       std::nullopt},
      {"negative port reads as 0", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : -1\n", std::nullopt},
      {"no colon gives an empty host", "HTTPEnable : 1\nHTTPProxy 127.0.0.1\nHTTPPort : 80\n",
       std::nullopt},
      {"empty host", "SOCKSEnable : 1\nSOCKSProxy :   \nSOCKSPort : 1080\n", std::nullopt},
      {"carriage returns and blanks around lines",
       "\r\n  SOCKSEnable : 1 \r\n\tSOCKSProxy :  proxy.lan \r\n SOCKSPort : 1086\r\n",
       system_socks("socks5://proxy.lan:1086")},
      {"last line without a line feed", "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 65535",
       system_http("http://h:65535")},
      {"empty output", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares whole candidates, so a changed label or source fails here too.
    EXPECT_EQ(proxy::parse_scutil_proxy(c.text), c.expected) << c.what;
  }
}

TEST(GsettingsProxy, ReadsManualModeOnly) {
  struct Case {
    const char* what;
    // In order: mode, HTTP host, HTTP port, SOCKS host, SOCKS port, each as printed, with quotes
    // and line feed.
    GsettingsOutput output;
    std::optional<ProxyCandidate> expected;
  };
  // The mode decides first: 'none' and 'auto' give nothing even with h:8080 filled in. In the
  // "neither complete" case HTTP has a host but port 0, and SOCKS has port 1080 but no host; the
  // two halves must not be joined into one proxy.
  const std::vector<Case> cases = {
      {"manual HTTP",
       {"'manual'\n", "'proxy.example'\n", "3128\n", "'socks.example'\n", "1080\n"},
       system_http("http://proxy.example:3128")},
      {"HTTP without a host falls back to SOCKS",
       {"'manual'\n", "''\n", "8080\n", "'127.0.0.1'\n", "1080\n"},
       system_socks("socks5://127.0.0.1:1080")},
      {"HTTP port 0 falls back to SOCKS",
       {"'manual'\n", "'h'\n", "0\n", "'s'\n", "1086\n"},
       system_socks("socks5://s:1086")},
      {"neither complete", {"'manual'\n", "'h'\n", "0\n", "''\n", "1080\n"}, std::nullopt},
      {"mode none", {"'none'\n", "'h'\n", "8080\n", "", ""}, std::nullopt},
      {"mode auto", {"'auto'\n", "'h'\n", "8080\n", "", ""}, std::nullopt},
      {"gsettings gave nothing", {"", "", "", "", ""}, std::nullopt},
      {"port out of range", {"'manual'\n", "'h'\n", "70000\n", "''\n", "0\n"}, std::nullopt},
      {"double-quoted host",
       {"'manual'\n", "\"it's.lan\"\n", "80\n", "", ""},
       system_http("http://it's.lan:80")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy::parse_gsettings_proxy(c.output), c.expected) << c.what;
  }
}

TEST(GsettingsProxy, UnquotesPrintedValues) {
  // A matching pair of outer quotes is removed and backslash escapes inside it are resolved: the
  // printed text 'a\'b' becomes a'b. The last case is a single quote that is both first and last
  // character, so it is no pair and must stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'manual'\n", "manual"},
      {"''\n", ""},
      {"8080\n", "8080"},
      {"'a\\'b'", "a'b"},
      {"'a\\\\b'", "a\\b"},
      {"\"x\"", "x"},
      {"'unterminated", "'unterminated"},
      {"'", "'"},
  };
  for (const auto& [printed, value] : cases) {
    EXPECT_EQ(proxy::gsettings_value(printed), value) << printed;
  }
}

TEST(EnvProxy, FirstUsableVariableInOrder) {
  // One guard covers the whole table; the machine's own values return when the test ends, even
  // after a failed case.
  test::EnvGuard guard(test::kProxyVariables);
  struct Case {
    const char* what;
    // Listed in the order they are set, which must not matter: HTTP_PROXY is set before
    // HTTPS_PROXY in one case, and HTTPS_PROXY still wins.
    std::vector<std::pair<std::string, std::string>> set;
    std::optional<ProxyCandidate> expected;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt},
      {"empty HTTPS_PROXY skipped",
       {{"HTTPS_PROXY", ""}, {"http_proxy", "http://10.0.0.1:3128"}},
       ProxyCandidate{"http", "http://10.0.0.1:3128", "环境变量 http_proxy", "env"}},
      {"socks5h scheme is a SOCKS proxy, value unchanged",
       {{"ALL_PROXY", "socks5h://127.0.0.1:1080"}},
       ProxyCandidate{"socks5", "socks5h://127.0.0.1:1080", "环境变量 ALL_PROXY", "env"}},
      {"HTTPS_PROXY before HTTP_PROXY",
       {{"HTTP_PROXY", "http://b:2"}, {"HTTPS_PROXY", "http://a:1"}},
       ProxyCandidate{"http", "http://a:1", "环境变量 HTTPS_PROXY", "env"}},
      {"lower case before the next upper-case name",
       {{"https_proxy", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}},
       ProxyCandidate{"http", "http://a:1", "环境变量 https_proxy", "env"}},
      {"invalid UTF-8 skipped",
       {{"HTTPS_PROXY", "http://\xff:1"}, {"all_proxy", "socks5://c:3"}},
       ProxyCandidate{"socks5", "socks5://c:3", "环境变量 all_proxy", "env"}},
      {"scheme test is case-sensitive and nothing is validated",
       {{"HTTP_PROXY", "SOCKS5://x y"}},
       ProxyCandidate{"http", "SOCKS5://x y", "环境变量 HTTP_PROXY", "env"}},
      {"only empty values", {{"HTTPS_PROXY", ""}, {"all_proxy", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears what the previous case set, and in the first round what the machine had set; either
    // could win over the case's own variables.
    test::unset_proxy_variables();
    for (const auto& [name, value] : c.set) ::setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(proxy::env_proxy(), c.expected) << c.what;
  }
}

TEST(ProxyCandidateJson, FourStringsInOrder) {
  ProxyCandidate candidate{"socks5", "socks5://127.0.0.1:10808", "V2Ray (SOCKS5)", "scan"};
  // Comparing text instead of Json values also fixes the order of the keys and the compact form
  // without spaces.
  EXPECT_EQ(dump_compact(encode(std::vector{candidate})),
            R"j([{"kind":"socks5","url":"socks5://127.0.0.1:10808","label":"V2Ray (SOCKS5)",)j"
            R"j("source":"scan"}])j");
}

}  // namespace
}  // namespace tessaro
