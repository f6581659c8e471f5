// The newest yt-dlp release as the "latest" page's redirect names it, against
// the loopback release stand-in: only a version date after "/tag/" counts,
// and every other answer is no answer.
#include <cctype>
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media_fixture.hpp"
#include "test_support.hpp"
#include "ytdlp/release_fixture.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using ::testing::StartsWith;

// Every byte but letters and digits as %XX, so a whole address fits in one
// path segment of the stand-in's "/moved/<target>".
std::string percent_encoded(std::string_view text) {
  std::string out;
  // Taken as unsigned char because isalnum is undefined for negative values, which bytes above 127
  // would be where char is signed.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // A percent sign, two hex digits and the closing zero. A slash, for example, is byte 0x2F
      // and becomes "%2F", so "/releases" turns into "%2Freleases".
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Sets up the served folder, the trusted authority and an environment without proxies, then lets
// each case choose the release address for a single call of latest().
struct LatestVersion : ::testing::Test {
  test::TempHome home;
  fs::path root = home.path / "release";
  std::optional<test::ReleaseServer> server;
  std::vector<std::unique_ptr<ScopedEnv>> env;

  void SetUp() override {
    fs::create_directories(root);
    test::write_text(root / "page", "<html>the latest release</html>\n");
    server.emplace(root);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", test::tls_files().ca().string()));
    env.push_back(std::make_unique<ScopedEnv>("TESSARO_YTDLP_RELEASE_URL", std::nullopt));
  }

  // The release folder whose "latest" page redirects to `location`.
  std::string redirecting_to(std::string_view location) const {
    // The address ends in "/download" because the version check needs that ending: the case
    // without it in the table below gets no answer. What stands before the ending is the page
    // whose redirect is examined.
    return server->url("moved/" + percent_encoded(location) + "/download");
  }

  std::optional<std::string> latest(const std::string& release,
                                    std::optional<std::string> proxy = std::nullopt) {
    // Set for this one call only. The coroutine has finished before `url` goes out of scope, so it
    // sees this address throughout.
    ScopedEnv url("TESSARO_YTDLP_RELEASE_URL", release);
    return test::run_coroutine(ytdlp::latest_ytdlp_version(std::move(proxy)));
  }
};

TEST_F(LatestVersion, OnlyARedirectToAVersionTagAnswers) {
  // The port is known only once the server runs, so the absolute redirects are put together here.
  const std::string origin = "https://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string name;
    std::string release;
    std::optional<std::string> expected;
  };
  // The version has to be the whole rest of the redirect's path: "v2026.12.01", "2026.12.01/x" and
  // "2026.12.01?x=1" all give nothing, while a further group of digits, as in a nightly, is kept.
  // Errors of the connection or the server give nothing too, not an error the caller would have to
  // handle.
  const std::vector<Case> cases = {
      {"absolute, a date", redirecting_to(origin + "/yt-dlp/releases/tag/2026.12.01"),
       "2026.12.01"},
      {"absolute, a nightly", redirecting_to(origin + "/yt-dlp/releases/tag/2026.12.01.123456"),
       "2026.12.01.123456"},
      {"relative, a date", redirecting_to("/yt-dlp/releases/tag/2026.12.01"), "2026.12.01"},
      {"relative, a nightly", redirecting_to("/releases/tag/2026.12.01.123456"),
       "2026.12.01.123456"},
      {"trailing slash on the folder", redirecting_to("/releases/tag/2026.12.01") + "/",
       "2026.12.01"},
      {"a tag that is no version", redirecting_to("/releases/tag/nightly"), std::nullopt},
      {"a tag with a prefix", redirecting_to("/releases/tag/v2026.12.01"), std::nullopt},
      {"more after the tag", redirecting_to("/releases/tag/2026.12.01/x"), std::nullopt},
      {"a query after the tag", redirecting_to("/releases/tag/2026.12.01?x=1"), std::nullopt},
      {"no tag at all", redirecting_to("/releases"), std::nullopt},
      {"404", server->url("missing/download"), std::nullopt},
      {"200 without a redirect", server->url("page/download"), std::nullopt},
      {"a redirect to itself", server->url("loop/latest/download"), std::nullopt},
      {"refused connection", "https://127.0.0.1:1/releases/latest/download", std::nullopt},
      {"plain http", "http://127.0.0.1:" + std::to_string(server->port()) + "/page/download",
       std::nullopt},
      {"no /download at the end", server->url("moved/x"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latest(c.release), c.expected);
  }
}

// The check goes through the settings' proxy, like the downloads.
TEST_F(LatestVersion, AskedThroughTheSettingsProxy) {
  test::AuthProxy proxy("tessaro", "s3cret", home.path / "proxy.log");
  const std::string release = redirecting_to("/releases/tag/2026.12.01");
  // A refused proxy looks like any other missing answer. The empty log is checked before the
  // second call, which does open a tunnel; together they show that the check did not go around the
  // proxy.
  EXPECT_EQ(latest(release, proxy.url("tessaro", "wrong")), std::nullopt);
  EXPECT_EQ(proxy.passed_on(), "");
  EXPECT_EQ(latest(release, proxy.url("tessaro", "s3cret")), "2026.12.01");
  EXPECT_THAT(proxy.passed_on(), StartsWith("CONNECT 127.0.0.1:" + std::to_string(server->port())));
}

}  // namespace
}  // namespace tessaro
