// The scripts in tests/fixtures: folders they fill once per test process and
// the servers they run on 127.0.0.1. media_fixture.hpp and
// ytdlp/release_fixture.hpp build on these.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "process.hpp"
#include "test_support.hpp"

namespace tessaro::test {

// The fixture scripts sit next to this header. The build names the test
// sources' folder where it can: with CCACHE_BASEDIR, ccache makes __FILE__
// relative to the build folder, which is not where ctest runs the tests.
inline std::filesystem::path fixture_dir() {
#ifdef TESSARO_TESTS_DIR
  return std::filesystem::path(TESSARO_TESTS_DIR) / "fixtures";
#else
  return std::filesystem::path(__FILE__).parent_path() / "fixtures";
#endif
}

// A fresh temporary folder that `script` (bash, given the folder) fills. A
// failing script is remembered rather than thrown, so that a folder made once
// per process fails every test that asks for it with the script's own words.
struct ScriptedDir {
  std::filesystem::path path;
  std::string error;  // why the folder could not be made; empty on success

  ScriptedDir(const std::string& prefix, const std::string& script) : path(make_temp_dir(prefix)) {
    auto ran = run_coroutine(run_captured(
        {.program = "/bin/bash", .args = {(fixture_dir() / script).string(), path.string()}}));
    if (!ran)
      error = script + " could not start: " + ran.error();
    else if (!ran->status.success())
      error = script + " failed: " + ran->err;
  }
  ~ScriptedDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScriptedDir(const ScriptedDir&) = delete;
  ScriptedDir& operator=(const ScriptedDir&) = delete;

  // The folder, or the script's failure as an exception.
  const std::filesystem::path& made() const {
    if (!error.empty()) throw std::runtime_error(error);
    return path;
  }
};

// One python3 server from the fixture folder for the life of the object,
// killed with its group when the object goes away (the child's handle does
// that). The server's first line is "PORT <n>"; nothing else is ever written
// to stdout, so the pipe cannot fill up later.
struct LoopbackServer {
  boost::asio::io_context io;  // declared first: the child's pipes belong to it
  std::shared_ptr<Child> child;
  int port = 0;

  // `what` names the server in errors; `args` follow the script's path.
  LoopbackServer(const std::string& what, const std::string& script,
                 std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", (fixture_dir() / script).string()});
    auto started =
        spawn(io.get_executor(),
              {.program = "/usr/bin/env", .args = std::move(args), .pipe_stderr = false});
    if (!started) throw std::runtime_error(what + " could not start: " + started.error());
    child = std::move(*started);

    std::string first;
    char c = 0;
    boost::system::error_code ec;
    while (first.size() < 64) {
      std::size_t n = child->out->read_some(boost::asio::buffer(&c, 1), ec);
      if (ec || n == 0 || c == '\n') break;
      first.push_back(c);
    }
    constexpr std::string_view prefix = "PORT ";
    if (!first.starts_with(prefix))
      throw std::runtime_error(what + " did not report its port: '" + first + "'");
    port = std::stoi(first.substr(prefix.size()));
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
};

}  // namespace tessaro::test
