// What one run adds to the command line, and what it keeps off it: the
// channel of the finished file's path, and a proxy's user name and password,
// which go through the child's environment instead.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::optional<std::string>>;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

DownloadRequest request() {
  DownloadRequest r;
  r.url = "https://example.com/watch?v=1";
  r.mode = VideoMode{"1080", "mp4"};
  r.output_dir = "/home/u/Downloads/Tessaro";
  return r;
}

AppSettings settings() {
  AppSettings s = default_settings();
  s.proxy.reset();
  s.speed_limit.reset();
  s.cookies_from_browser.reset();
  return s;
}

TEST(RunOptions, GoTogetherBeforeTheAddress) {
  const Args channel = final_path_args("ab12", "/tmp/tessaro-run-x/final-path");
  Args args = build_args(request(), settings(), channel);
  auto at = std::search(args.begin(), args.end(), channel.begin(), channel.end());
  ASSERT_NE(at, args.end());
  EXPECT_LT(at + static_cast<std::ptrdiff_t>(channel.size()), args.end());
  EXPECT_EQ(args.back(), request().url);
  EXPECT_THAT(build_args(request(), settings()), Not(Contains("--print-to-file")));
}

TEST(ProxyOnTheCommandLine, OnlyWithoutCredentials) {
  struct Case {
    std::optional<std::string> own, saved;
    std::optional<std::string> on_command_line;  // the value after "--proxy"
    std::optional<std::string> in_environment;
  };
  const std::string secret = "http://alice:s3cret@127.0.0.1:3128";
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           {"socks5://127.0.0.1:1080", std::nullopt, "socks5://127.0.0.1:1080", std::nullopt},
           {std::nullopt, "http://127.0.0.1:8080", "http://127.0.0.1:8080", std::nullopt},
           {secret, std::nullopt, std::nullopt, secret},
           {std::nullopt, secret, std::nullopt, secret},
           {"socks5://bob@127.0.0.1:1080", std::nullopt, std::nullopt,
            "socks5://bob@127.0.0.1:1080"},
           // Not a URL the parser takes, but an "@" may still mean a password.
           {"alice:pw@127.0.0.1:3128", std::nullopt, std::nullopt, "alice:pw@127.0.0.1:3128"},
           // The request's empty proxy turns the settings' off, as before.
           {"", secret, std::nullopt, std::nullopt},
       }) {
    DownloadRequest r = request();
    r.proxy = c.own;
    AppSettings s = settings();
    s.proxy = c.saved;
    const std::string label = c.own.value_or("-") + " / " + c.saved.value_or("-");
    Args args = build_args(r, s);
    auto option = std::ranges::find(args, "--proxy");
    if (c.on_command_line) {
      ASSERT_NE(option, args.end()) << label;
      EXPECT_EQ(*(option + 1), *c.on_command_line) << label;
    } else {
      EXPECT_EQ(option, args.end()) << label;
    }
    for (const auto& a : args) EXPECT_THAT(a, Not(HasSubstr("@"))) << label;

    Env env = proxy_environment(chosen_proxy(r, s));
    if (c.in_environment) {
      const std::string& p = *c.in_environment;
      EXPECT_EQ(env, (Env{{"ALL_PROXY", std::nullopt},
                          {"HTTPS_PROXY", p},
                          {"HTTP_PROXY", p},
                          {"NO_PROXY", std::nullopt},
                          {"all_proxy", std::nullopt},
                          {"http_proxy", p},
                          {"https_proxy", p},
                          {"no_proxy", std::nullopt}}))
          << label;
    } else {
      EXPECT_TRUE(env.empty()) << label;
    }
  }
}

}  // namespace
}  // namespace tessaro::ytdlp
