// Trimming of the texts taken from yt-dlp's output.
#include <string_view>

#include <gtest/gtest.h>

#include "ytdlp/white_space.hpp"

namespace tessaro::ytdlp {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAndNothingElse) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {" \t\r\n", ""},
      {"", ""},
      {"\u00A0\u3000 /tmp/视频.mp4\u2003\u202F\n", "/tmp/视频.mp4"},
      {"a \u3000 b", "a \u3000 b"},
      // Not white space: a zero-width space, and broken or overlong forms
      // whose bits would spell a space.
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"x\xC0\xA0", "x\xC0\xA0"},
      {"x\xE3\x80", "x\xE3\x80"},
      {"\x80 x \xA0", "\x80 x \xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tessaro::ytdlp
