// Helpers for the tests that locate and run yt-dlp: a stand-in tool that
// records how it was called, environment guards and a coroutine runner.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "process.hpp"
#include "test_support.hpp"
#include "types.hpp"

namespace tessaro::test {

template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return future.get();
}

// Sets or removes one environment variable and puts the old value back.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
};

inline void make_executable(const std::filesystem::path& p) {
  ::chmod(p.c_str(), 0755);
}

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
    write_text(program,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                   log.string() + "'\necho '<end>' >> '" + log.string() + "'\n" + body + "\n");
    make_executable(program);
  }

  // The argument lists of the runs so far, in order.
  std::vector<std::vector<std::string>> runs() const {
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
