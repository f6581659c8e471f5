// A loopback stand-in for the release service the installer downloads from:
// tests/fixtures/release_server.py over HTTPS with a certificate from a test
// authority that tests/fixtures/make_tls.sh makes once per test process.
//
//   tessaro::test::ReleaseServer server(folder);   // serves `folder`
//   server.url("chunked/v1")                       // https://127.0.0.1:PORT/chunked/v1
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "fixture_scripts.hpp"
#include "types.hpp"

namespace tessaro::test {

struct TlsFiles {
  std::filesystem::path dir;
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path certificate() const { return dir / "server.pem"; }
  std::filesystem::path key() const { return dir / "server.key"; }
};

// The test authority and the server's certificate, made once per process.
inline TlsFiles tls_files() {
  static const ScriptedDir tls("tessaro-tls", "make_tls.sh");
  return {tls.made()};
}

struct ReleaseServer {
  LoopbackServer loopback;

  explicit ReleaseServer(const std::filesystem::path& folder)
      : loopback(
            "release server", "release_server.py",
            {folder.string(), tls_files().certificate().string(), tls_files().key().string()}) {}

  int port() const { return loopback.port; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + "/" + std::string(path);
  }
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

// A file's permission bits, to see what an install left executable.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// What one install call answered and the events it raised on the way.
struct Attempt {
  std::expected<std::string, std::string> result;
  std::vector<Json> events;
};

}  // namespace tessaro::test
