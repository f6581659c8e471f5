#include "helpers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace tessaro {

namespace fs = std::filesystem;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // Without HOME (a service, a stripped environment) the account database
  // still knows the answer.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and values past U+10FFFF.
      std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view folders = path;
  for (;;) {
    auto end = folders.find(':');
    auto folder = folders.substr(0, end);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // The mode is given to mkdir itself rather than set afterwards, so the
  // folder is never open to others, not even for a moment.
  (void)::mkdir(dir.c_str(), 0700);
}

bool path_below(const fs::path& path, const fs::path& folder) {
  // A trailing separator leaves an empty last element; it means nothing here.
  auto elements = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p.lexically_normal())
      if (!part.empty()) parts.push_back(part);
    return parts;
  };
  if (path.is_absolute() != folder.is_absolute()) return false;
  auto inner = elements(path);
  auto outer = elements(folder);
  if (inner.size() <= outer.size()) return false;
  // A path that climbs out of its start ("../x") is below nothing.
  if (!inner.empty() && inner.front() == "..") return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<fs::path> default_download_folder() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Downloads" / "Tessaro";
}

std::shared_ptr<spdlog::logger> ytdlp_logger() {
  // Built per record rather than registered once: the records are rare (a
  // refused argument, a probe retry), and a copy taken at first use would
  // keep writing to sinks the application has since replaced.
  auto main = spdlog::default_logger();
  auto logger =
      std::make_shared<spdlog::logger>("ytdlp", main->sinks().begin(), main->sinks().end());
  logger->set_level(main->level());
  return logger;
}

}  // namespace tessaro
