// The channel through which yt-dlp names the finished file: one line per
// file, this run's token, a space and the path as a JSON string, accepted
// only below the task's folder. Forged lines (a page's title) never count.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {
namespace {

namespace fs = std::filesystem;

const std::string kNonce = "0123456789abcdef0123456789abcdef";
const fs::path kFolder = "/home/u/Downloads/Tessaro";

TEST(FinalPath, OnlyThisRunsLineNamingAFileBelowTheFolderCounts) {
  struct Case {
    std::string label;
    std::string line;
    std::optional<std::string> path;
  };
  const std::string good = kNonce + R"( "/home/u/Downloads/Tessaro/Cats.mp4")";
  const std::vector<Case> cases = {
      {"this run's line", good, "/home/u/Downloads/Tessaro/Cats.mp4"},
      {"line break at the end", good + "\r\n", "/home/u/Downloads/Tessaro/Cats.mp4"},
      {"in a sub-folder of the template", kNonce + R"( "/home/u/Downloads/Tessaro/chan/a.mp4")",
       "/home/u/Downloads/Tessaro/chan/a.mp4"},
      {"made plain", kNonce + R"( "/home/u/Downloads//Tessaro/./x/../a.mp4")",
       "/home/u/Downloads/Tessaro/a.mp4"},
      // JSON quoting carries any title: quotes, backslashes, line breaks,
      // escaped characters beyond ASCII.
      {"JSON escapes",
       kNonce + R"( "/home/u/Downloads/Tessaro/say \"hi\" \\ a\nb \uff1a\u29f8etc.mp4")",
       "/home/u/Downloads/Tessaro/say \"hi\" \\ a\nb \xef\xbc\x9a\xe2\xa7\xb8"
       "etc.mp4"},
      {"a page's forged line", "[download] Destination: /home/u/Downloads/Tessaro/a.mp4", {}},
      {"forged without the token", R"("/home/u/Downloads/Tessaro/a.mp4")", {}},
      {"another run's token",
       "fedcba9876543210fedcba9876543210" + std::string(R"( "/home/u/Downloads/Tessaro/a.mp4")"),
       {}},
      {"the token inside a longer word", kNonce + R"(x "/home/u/Downloads/Tessaro/a.mp4")", {}},
      {"the token later in the line", "x " + good, {}},
      {"outside the folder", kNonce + R"( "/etc/hostname")", {}},
      {"a sibling that begins alike", kNonce + R"( "/home/u/Downloads/TessaroX/a.mp4")", {}},
      {"climbing out", kNonce + R"( "/home/u/Downloads/Tessaro/../../.ssh/authorized_keys")", {}},
      {"the folder itself", kNonce + R"( "/home/u/Downloads/Tessaro")", {}},
      {"relative", kNonce + R"( "Tessaro/a.mp4")", {}},
      {"unquoted", kNonce + " /home/u/Downloads/Tessaro/a.mp4", {}},
      {"not a string", kNonce + " 42", {}},
      {"unterminated", kNonce + R"( "/home/u/Downloads/Tessaro/a.mp4)", {}},
      {"more after the string", good + R"( "/etc/hostname")", {}},
      {"a NUL that would cut the path", kNonce + R"( "/home/u/Downloads/Tessaro/a\u0000.mp4")", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_final_path_line(c.line, kNonce, kFolder), c.path) << c.label;
  // Without a token nothing can count.
  EXPECT_EQ(parse_final_path_line(R"( "/home/u/Downloads/Tessaro/a.mp4")", "", kFolder),
            std::nullopt);
}

TEST(FinalPath, TheLastAcceptedLineOfTheFileWins) {
  const std::string text = kNonce + R"( "/home/u/Downloads/Tessaro/one.mp4")" + "\n" +
                           R"(forged "/home/u/Downloads/Tessaro/forged.mp4")" + "\n" + kNonce +
                           R"( "/home/u/Downloads/Tessaro/two.mp4")" + "\n" + kNonce +
                           R"( "/etc/hostname")" + "\n";
  EXPECT_EQ(final_path(text, kNonce, kFolder), "/home/u/Downloads/Tessaro/two.mp4");
  // A last line cut short (the run was killed while writing) does not count.
  EXPECT_EQ(final_path(text + kNonce + R"( "/home/u/Dow)", kNonce, kFolder),
            "/home/u/Downloads/Tessaro/two.mp4");
  EXPECT_EQ(final_path("", kNonce, kFolder), std::nullopt);
}

TEST(FinalPath, AFolderReachedThroughALinkAcceptsItsRealPlace) {
  test::TempHome home;
  const fs::path real = home.path / "disk" / "videos";
  fs::create_directories(real);
  const fs::path link = home.path / "Videos";
  fs::create_symlink(real, link);
  // yt-dlp may report either spelling; both name a file in the chosen folder.
  for (const fs::path& reported : {link / "a.mp4", real / "a.mp4"}) {
    const std::string line = kNonce + " \"" + reported.string() + "\"";
    EXPECT_EQ(parse_final_path_line(line, kNonce, link), reported.string());
  }
  // The link's target's parent is not the folder.
  const std::string beside = kNonce + " \"" + (home.path / "disk" / "b.mp4").string() + "\"";
  EXPECT_EQ(parse_final_path_line(beside, kNonce, link), std::nullopt);
}

TEST(FinalPath, EveryRunHasItsOwnToken) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string nonce = new_run_nonce();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(final_path_args(kNonce, "/tmp/run/final-path"),
            (std::vector<std::string>{"--print-to-file", "after_move:" + kNonce + " %(filepath)j",
                                      "/tmp/run/final-path"}));
}

}  // namespace
}  // namespace tessaro::ytdlp
