/*
 * Answers page requests from a table of files compiled into the executable: a request path is
 * reduced to a table key, matched exactly, and returned as a view of the embedded bytes with a
 * type judged from its extension.
 */
#include <algorithm>
#include <span>

#include "shell/seam.hpp"

namespace tessaro {

// Filled in by the build from the page's output folder (see tools/embed.cpp).
struct EmbeddedFile {
  std::string_view path;
  // Handed out uncopied and wrapped as static bytes by the window's page scheme, so the storage
  // must last as long as the program.
  std::string_view body;
};
std::span<const EmbeddedFile> embedded_files();

namespace {
std::string_view mime_for(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}
}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  // Cutting comes before the empty check so that "/?a=1" becomes "/" and then index.html;
  // "/app.js?v=2" ends as the key "app.js".
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() == '/') path.remove_prefix(1);
  auto files = embedded_files();
  auto it = std::ranges::find(files, path, &EmbeddedFile::path);
  if (it == files.end()) return std::nullopt;
  return Asset{it->body, mime_for(path)};
}

std::string content_security_policy(std::string_view loopback_origin) {
  std::string policy =
      "default-src 'self'; img-src 'self' https: data: blob:; media-src 'self' https: data: blob:; "
      "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; "
      "connect-src 'self' ipc:";
  // The origin joins connect-src only because that directive is last in the string; a directive
  // added after it would receive the origin instead.
  if (!loopback_origin.empty()) {
    policy += ' ';
    policy += loopback_origin;
  }
  return policy;
}

}  // namespace tessaro
