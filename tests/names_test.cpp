#include <gtest/gtest.h>

#include "helpers.hpp"
#include "names.hpp"
#include "types.hpp"

namespace tessaro {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PlaylistFolderName, SafeAndBoundedOnEverySystem) {
  struct Case {
    std::string label;
    std::string title;
    std::string expected;
  };
  // 40 characters of 3 bytes fill the bound exactly; the 41st does not fit.
  const std::string forty = repeat("列", 40);
  for (const auto& c : std::vector<Case>{
           {"an ordinary title", "我的收藏 Mix 2024", "我的收藏 Mix 2024"},
           {"slashes and a colon", "测试/列表\\二:三", "测试_列表_二_三"},
           {"only slashes", "///", "___"},
           {"characters Windows refuses", "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
           {"control characters: C0, DEL, C1",
            "a\tb\nc\x7f"
            "d\u0085e\u009f",
            "a_b_c_d_e_"},
           {"dots only", "...", "播放列表"},
           {"dot dot", "..", "播放列表"},
           {"empty", "", "播放列表"},
           {"spaces and dots only", " . . ", "播放列表"},
           {"no leading dot, no trailing dot or space", " .hidden. list . ", "hidden. list"},
           {"a Chinese title cut at a character's boundary", forty + "表", forty},
           {"one byte short moves the cut a whole character", "a" + forty, "a" + repeat("列", 39)},
           {"2,000 characters", repeat("x", 2000), repeat("x", 120)},
           {"leading dots do not use up the bound", repeat(".", 500) + "list", "list"},
           {"the cut never leaves a trailing space", repeat("a", 119) + " b", repeat("a", 119)},
           {"invalid UTF-8 is read lossily", "bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"a device name on Windows", "con", "_con"},
           {"a device name with an extension", "Com1.mp4", "_Com1.mp4"},
           {"not a device name", "console", "console"},
       }) {
    SCOPED_TRACE(c.label);
    const std::string name = playlist_folder_name(c.title);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), 120u);
    EXPECT_EQ(lossy_utf8(name), name);
  }
}

}  // namespace
}  // namespace tessaro
