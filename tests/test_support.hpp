// Small helpers shared by the C++ tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tessaro::test {

// A fresh folder under the system's temporary folder, named `prefix-XXXXXX`;
// the caller removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed: " + std::system_category().message(errno));
  return pattern;
}

// Sets or, given nullopt, removes one environment variable and puts the old
// value back when it goes away.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;

  ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// A throwaway home folder: HOME and XDG_DATA_HOME point into it for the life
// of the object, so a test never touches the real user's files.
struct TempHome {
  std::filesystem::path path = make_temp_dir("tessaro-test");
  ScopedEnv home{"HOME", path.string()};
  ScopedEnv data_home{"XDG_DATA_HOME", (path / ".local" / "share").string()};

  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Runs `work` on `io` until it finishes and hands back its result, or throws
// what it threw. `io` may have run before.
template <class T>
T run_coroutine(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// The same on a context of its own, for work that needs no other handlers.
template <class T>
T run_coroutine(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  return run_coroutine(io, std::move(work));
}

// Waits until `done` holds, looking every 10 ms, and fails the test with
// `what` if it still does not after `limit`. The limit is a hang guard, far
// above what any machine needs: a test waits for what it checks (a child's
// file, an event, a status) instead of guessing how long it takes.
inline bool wait_until(const std::function<bool()>& done, const std::string& what,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "waited in vain for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline void make_executable(const std::filesystem::path& p) {
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(0755));
}

// A shell script at `p` that runs `body`, ready to start.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body + "\n");
  make_executable(p);
}

}  // namespace tessaro::test
