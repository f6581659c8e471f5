// Helpers for the tests that locate and run yt-dlp: a stand-in tool that
// records how it was called and the shell that makes it print.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "test_support.hpp"
#include "types.hpp"

namespace tessaro::test {

// A shell script standing in for yt-dlp. Every run appends its arguments,
// one per line, and an end marker to a log; then `body` (shell) decides what
// it prints and how it exits.
struct FakeTool {
  std::filesystem::path program;
  std::filesystem::path log;

  FakeTool(const std::filesystem::path& dir, const std::string& body,
           const std::string& name = "yt-dlp") {
    program = dir / name;
    log = dir / (name + ".log");
    write_script(program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.string() +
                              "'\necho '<end>' >> '" + log.string() + "'\n" + body);
  }

  // The argument lists of the runs that reached a site, in order: a lone
  // "--version" is the query that decides which options yt-dlp can take,
  // asked once per file, and is left out here.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> site_runs;
    for (auto& run : all_runs())
      if (run != std::vector<std::string>{"--version"}) site_runs.push_back(std::move(run));
    return site_runs;
  }
  // Every run so far, in order.
  std::vector<std::vector<std::string>> all_runs() const {
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> current;
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);) {
      if (line == "<end>") {
        all.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return all;
  }
};

// Shell that prints `text` to a stream; the text goes through a file so no
// quoting can change it.
inline std::string print_file(const std::filesystem::path& dir, const std::string& name,
                              const std::string& text, bool to_stderr) {
  auto file = dir / name;
  write_text(file, text);
  return "cat '" + file.string() + "'" + (to_stderr ? " >&2" : "");
}

}  // namespace tessaro::test

namespace tessaro {
// Failures show records as the JSON the page would get.
inline void PrintTo(const VideoInfo& v, std::ostream* os) {
  *os << dump_compact(encode(v));
}
inline void PrintTo(const VideoFormat& v, std::ostream* os) {
  *os << dump_compact(encode(v));
}
inline void PrintTo(const YtDlpStatus& v, std::ostream* os) {
  *os << dump_compact(encode(v));
}
}  // namespace tessaro
