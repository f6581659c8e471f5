// Fixtures for the proxy tests: environment variables that are put back, a
// folder of fake tools, and listeners on loopback ports.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proxy.hpp"
#include "test_support.hpp"

namespace tessaro::test {

inline const std::vector<std::string> kProxyVariables = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                         "http_proxy",  "ALL_PROXY",   "all_proxy"};

// Remembers the named variables and puts them back when it goes away.
struct EnvGuard {
  std::deque<ScopedEnv> saved;  // a deque holds what cannot move

  explicit EnvGuard(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
};

inline void unset_proxy_variables() {
  for (const auto& name : kProxyVariables) ::unsetenv(name.c_str());
}

// A temporary folder of executable scripts standing in for system tools.
struct ToolFolder {
  std::filesystem::path path = make_temp_dir("tessaro-proxy");

  ToolFolder() = default;
  ~ToolFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  void add(const std::string& name, const std::string& shell_body) {
    write_script(path / name, shell_body);
  }
};

// A socket listening on 127.0.0.1:port that never accepts; the kernel still
// completes connections into its queue.
struct Listener {
  int fd = -1;

  explicit Listener(std::uint16_t port, int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return fd >= 0; }
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }
};

}  // namespace tessaro::test
