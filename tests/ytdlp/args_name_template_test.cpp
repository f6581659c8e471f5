// The file-name template as the command line gives it to yt-dlp: every text
// field cut to its share of a 255-byte name, everything else as written.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

struct Case {
  std::string_view name;
  std::string written;
  std::string bounded;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The shares: 255 bytes less 70 for the suffixes yt-dlp adds and the widening
// of its safe characters, 12 for each short field (an id, the extension), and
// the template's own text, split evenly among the text fields of one name.
// A folder's name has no suffixes: 255 less 24.
const Case cases[] = {
    {"stored_default", "%(title)s.%(ext)s", "%(title).172B.%(ext)s"},
    {"two_text_fields_share_the_name", "%(uploader)s - %(title)s.%(ext)s",
     "%(uploader).84B - %(title).84B.%(ext)s"},
    {"each_folder_has_a_name_of_its_own", "%(uploader)s/%(title)s [%(id)s].%(ext)s",
     "%(uploader).231B/%(title).157B [%(id)s].%(ext)s"},
    {"playlist_fields", "%(playlist_title)s/%(playlist_index)s - %(track)s.%(ext)s",
     "%(playlist_title).231B/%(playlist_index)s - %(track).157B.%(ext)s"},
    // Literal text takes its bytes from the share; "%%" is one byte of it.
    {"literal_text_and_percent", "100%% 完成 %(title)s.%(ext)s",
     "100%% 完成 %(title).160B.%(ext)s"},
    {"smaller_byte_precision_stays", "%(title).50B.%(ext)s", "%(title).50B.%(ext)s"},
    {"larger_byte_precision_is_lowered", "%(title).300B.%(ext)s", "%(title).172B.%(ext)s"},
    // 20 characters are at most 80 bytes: within the share, so they stay.
    {"small_character_precision_stays", "%(title).20s.%(ext)s", "%(title).20s.%(ext)s"},
    // 100 characters may be 400 bytes: cut in bytes, never more than asked.
    {"large_character_precision_becomes_bytes", "%(title).100s.%(ext)s", "%(title).100B.%(ext)s"},
    {"huge_character_precision_becomes_the_share", "%(title).999s.%(ext)s",
     "%(title).172B.%(ext)s"},
    {"flags_kept_padding_capped", "%(title)-300s.%(ext)s", "%(title)-172.172B.%(ext)s"},
    {"alternatives_default_and_replacement", "%(alt_title,title|无题)s %(album&专辑)s.%(ext)s",
     "%(alt_title,title|无题).85B %(album&专辑).85B.%(ext)s"},
    {"text_field_as_an_alternative_of_an_id", "%(id,title)s.%(ext)s", "%(id,title).172B.%(ext)s"},
    // Types that convert first take a precision in characters, 4 bytes each.
    {"list_and_json_types", "%(tags)l %(title)j.%(ext)s", "%(tags).21l %(title).21j.%(ext)s"},
    // A length modifier, which Python ignores, before the type.
    {"length_modifier", "%(title)ls.%(ext)s", "%(title).172B.%(ext)s"},
    {"name_without_extension", "%(title)s", "%(title).185B"},
    {"many_fields_get_at_least_twelve_bytes",
     "%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s"
     "%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s%(title)s",
     "%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B"
     "%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B%(title).12B"
     "%(title).12B%(title).12B%(title).12B"},
    // Left as written: no text field, or nothing yt-dlp reads as a field.
    {"ids_and_numbers_only", "%(id)s-%(upload_date)s.%(ext)s", "%(id)s-%(upload_date)s.%(ext)s"},
    {"numeric_type_of_a_text_field", "%(title)d.%(ext)s", "%(title)d.%(ext)s"},
    {"escaped_percent_is_no_field", "%%(title)s.%(ext)s", "%%(title)s.%(ext)s"},
    {"unclosed_key", "%(title.%(ext", "%(title.%(ext"},
    {"no_type_after_the_key", "%(title)z %(title)", "%(title)z %(title)"},
    {"dot_without_digits", "%(title).s.%(ext)s", "%(title).s.%(ext)s"},
    {"empty", "", ""},
    {"plain_name", "视频.mp4", "视频.mp4"},
    {"a_field_name_that_only_begins_like_one", "%(titles)s.%(ext)s", "%(titles)s.%(ext)s"},
    // yt-dlp reads the key up to the first ")", whatever it holds.
    {"key_holding_a_percent", "%(a%(title)s.%(ext)s", "%(a%(title)s.%(ext)s"},
    {"slashes_and_dots_stay_where_they_were", "./%(title)s/-%(title)s/.%(ext)s",
     "./%(title).231B/-%(title).230B/.%(ext)s"},
};

class BoundedNameTemplate : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedNameTemplate, CutsEveryTextFieldToItsShare) {
  const Case& c = GetParam();
  const std::string bounded = bounded_name_template(c.written);
  EXPECT_EQ(bounded, c.bounded);
  // Only precisions and types change: no new folder, no climbing, no option.
  EXPECT_EQ(std::ranges::count(bounded, '/'), std::ranges::count(c.written, '/'));
  EXPECT_EQ(bounded.find(".."), std::string::npos) << bounded;
  EXPECT_EQ(bounded.starts_with('-'), c.written.starts_with('-'));
  // A template that is already bounded stays as it is.
  EXPECT_EQ(bounded_name_template(bounded), bounded);
}

INSTANTIATE_TEST_SUITE_P(Templates, BoundedNameTemplate, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Templates are a person's text, and a typed one can be any mix of yt-dlp's
// syntax: pieces of it in a fixed random order. Whatever the rewrite reads,
// it adds no folder and no climbing, and its own result is already bounded.
TEST(BoundedNameTemplate, AnyMixOfTemplateSyntaxKeepsItsShape) {
  constexpr std::array<std::string_view, 24> pieces = {
      "%", "(",   ")", "title", "ext", "id", "s", "B",  "l",  "j", "d", ".",
      "1", "450", "/", "-",     "|",   ",",  "&", "%%", "中", " ", "#", "%(title)s"};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string written;
    for (int n = length(random); n > 0; --n) written += pieces[piece(random)];
    const std::string bounded = bounded_name_template(written);
    ASSERT_EQ(std::ranges::count(bounded, '/'), std::ranges::count(written, '/')) << written;
    ASSERT_EQ(bounded.find("..") == std::string::npos, written.find("..") == std::string::npos)
        << written << " -> " << bounded;
    ASSERT_EQ(bounded.starts_with('-'), written.starts_with('-')) << written;
    ASSERT_EQ(bounded_name_template(bounded), bounded) << written;
  }
}

// The stored settings keep the person's template; only the command line
// carries the bounded one.
TEST(BoundedNameTemplate, OnlyTheCommandLineIsBounded) {
  AppSettings settings = default_settings();
  DownloadRequest request{.url = "https://example.com/v",
                          .mode = VideoMode{"best", "mp4"},
                          .output_dir = "/home/u/Downloads",
                          .filename_template = "%(uploader)s - %(title)s.%(ext)s"};
  const auto args = build_args(request, settings);
  const auto o = std::ranges::find(args, "-o");
  ASSERT_NE(o, args.end());
  ASSERT_NE(o + 1, args.end());
  EXPECT_EQ(*(o + 1), "/home/u/Downloads/%(uploader).84B - %(title).84B.%(ext)s");
  EXPECT_EQ(request.filename_template, "%(uploader)s - %(title)s.%(ext)s");
  EXPECT_EQ(settings.filename_template, "%(title)s.%(ext)s");
}

}  // namespace
}  // namespace tessaro::ytdlp
