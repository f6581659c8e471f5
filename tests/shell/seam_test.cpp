// Which requests the window's command scheme answers. A request from a
// foreign frame cannot be made inside the real window (the page's policy lets
// it load scripts from its own origin only, and a sandboxed frame's origin is
// opaque), so the decision is checked here on its own, with the values the
// window reads from WebKit.
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/seam.hpp"

namespace tessaro {
namespace {

constexpr std::string_view kPage = "tessaro://localhost";

TEST(CommandCaller, OnlyThePageItselfInItsOwnViewIsAnswered) {
  struct Case {
    const char* what;
    bool own_view;
    std::optional<std::string_view> shown;
    std::optional<std::string_view> origin;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the page", true, kPage, kPage, true},
      {"another view", false, kPage, kPage, false},
      {"a view with no address yet", true, std::nullopt, kPage, false},
      {"the view shows another page", true, "http://127.0.0.1:8000", kPage, false},
      {"the view shows another host", true, "tessaro://elsewhere", kPage, false},
      {"no Origin header", true, kPage, std::nullopt, false},
      {"an empty Origin header", true, kPage, "", false},
      {"a sandboxed frame", true, kPage, "null", false},
      {"a frame from a loopback server", true, kPage, "http://127.0.0.1:9", false},
      {"the page's scheme on another port", true, kPage, "tessaro://localhost:1", false},
      {"an address, not an origin", true, kPage, "tessaro://localhost/", false},
      {"another host on the page's scheme", true, kPage, "tessaro://localhost.evil", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answers_command(c.own_view, c.shown, c.origin, kPage), c.answered) << c.what;
}

}  // namespace
}  // namespace tessaro
