// A loopback stand-in for the release service the installer downloads from:
// tests/fixtures/release_server.py over HTTPS with a certificate from a test
// authority that tests/fixtures/make_tls.sh makes once per test process.
//
//   tessaro::test::ReleaseServer server(folder);   // serves `folder`
//   server.url("chunked/v1")                       // https://127.0.0.1:PORT/chunked/v1
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "process.hpp"

namespace tessaro::test {

// Starts a local HTTPS file server for installer tests and supplies the helpers around it.
// Constructing a server first asks for the shared certificate files, which the first request makes
// by running a script to its end on a private event loop; the server process then gets their paths
// and reports its port on its output, from which the addresses are built. Failures in either step
// surface as exceptions. The scripts' folder is found from this header's own path, two levels up
// and then into fixtures.
inline std::filesystem::path release_fixture_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
}

// Sets or removes one environment variable and puts the old value back.
struct ScopedEnv {
  std::string name;
  // Empty means the variable was not set, which differs from set to an empty string; the
  // destructor removes it in the first case only.
  std::optional<std::string> old;
  ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // Copied into a string at once, since the setenv below may invalidate the pointer getenv
    // returned.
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

// Runs the coroutine on the calling thread: run() returns once no work is left, so the future is
// ready by then, and get() hands back the value or rethrows what the coroutine threw.
template <class T>
T run_alone(asio::awaitable<T> work) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return future.get();
}

// Owns the folder and removes it on destruction, so share it by reference: a copy going away would
// delete the files under the others.
struct TlsFiles {
  std::filesystem::path dir;
  std::string error;  // why the files could not be made; empty on success
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path certificate() const { return dir / "server.pem"; }
  std::filesystem::path key() const { return dir / "server.key"; }
  ~TlsFiles() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

inline TlsFiles make_tls_files() {
  TlsFiles tls;
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-tls-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    tls.error = "mkdtemp failed: " + std::system_category().message(errno);
    return tls;
  }
  // mkdtemp has replaced the X's in place, so the pattern now holds the real name. Until here dir
  // stays empty, and the destructor has nothing to remove.
  tls.dir = pattern;
  auto made = run_alone(
      run_captured({.program = "/bin/bash",
                    .args = {(release_fixture_dir() / "make_tls.sh").string(), tls.dir.string()}}));
  if (!made)
    tls.error = "make_tls.sh could not start: " + made.error();
  else if (!made->status.success())
    tls.error = "make_tls.sh failed: " + made->err;
  return tls;
}

// The test authority and the server's certificate, made once per process.
inline const TlsFiles& tls_files() {
  // A failure is kept in the object and thrown outside the initializer, so later calls repeat the
  // same error; a throw inside it would make each call run the script again.
  static const TlsFiles tls = make_tls_files();
  if (!tls.error.empty()) throw std::runtime_error(tls.error);
  return tls;
}

struct ReleaseServer {
  asio::io_context io;  // declared first: the child's pipes belong to it
  std::unique_ptr<Child> child;
  int port = 0;

  explicit ReleaseServer(const std::filesystem::path& folder) {
    const auto& tls = tls_files();
    auto started =
        spawn(io.get_executor(),
              {.program = "/usr/bin/env",
               .args = {"python3", (release_fixture_dir() / "release_server.py").string(),
                        folder.string(), tls.certificate().string(), tls.key().string()},
               .pipe_stderr = false});
    if (!started) throw std::runtime_error("release server could not start: " + started.error());
    child = std::move(*started);
    // "PORT <n>" is the only thing the server ever prints.
    std::string first;
    char c = 0;
    boost::system::error_code ec;
    // Reads byte by byte up to the newline, at most 64 bytes; a server that exits early ends the
    // loop with whatever came, which the prefix check rejects.
    while (first.size() < 64) {
      std::size_t n = child->out->read_some(asio::buffer(&c, 1), ec);
      if (ec || n == 0 || c == '\n') break;
      first.push_back(c);
    }
    constexpr std::string_view prefix = "PORT ";
    if (!first.starts_with(prefix))
      throw std::runtime_error("release server did not report its port: '" + first + "'");
    // "PORT 8443" leaves "8443" after the five-character prefix, giving 8443.
    port = std::stoi(first.substr(prefix.size()));
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // The slash is added here, so a path with its own leading slash would get two.
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port) + "/" + std::string(path);
  }
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xAF gives digits[10] and digits[15], "af", so 32 digest bytes become
    // 64 lowercase characters.
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace tessaro::test
