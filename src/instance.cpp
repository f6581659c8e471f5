#include "instance.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "helpers.hpp"
#include "url.hpp"

namespace tessaro {

namespace fs = std::filesystem;

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string data_dir_taken_message(const fs::path& dir) {
  return "Tessaro下载器 已在运行（数据目录 " + dir.string() + " 已被另一个实例占用）";
}

std::expected<DataDirLock, std::string> lock_data_dir(const fs::path& dir) {
  // The lock is taken before the state is read, so the folder is made here
  // first: private, like everything the state keeps in it.
  create_private_dir(dir);
  fs::path path = dir / kLockFileName;
  // O_CLOEXEC: a flock belongs to the open file, so a child that inherited the
  // descriptor (yt-dlp, a web process) would keep the folder locked after
  // this program ended. The file is never truncated or written; a second
  // program opening it changes nothing in the folder.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    spdlog::warn("data folder {} cannot hold its lock ({}); running without it", dir.string(),
                 std::strerror(errno));
    return DataDirLock();
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::unexpected(data_dir_taken_message(dir));
    spdlog::warn("data folder {} cannot be locked ({}); running without it", dir.string(),
                 std::strerror(error));
    return DataDirLock();
  }
  return DataDirLock(fd);
}

std::vector<std::string> launch_urls(std::span<const std::string> args) {
  constexpr std::string_view kSeparators = " \t\n\v\f\r,";
  std::vector<std::string> urls;
  for (std::string_view arg : args) {
    while (!arg.empty()) {
      auto start = arg.find_first_not_of(kSeparators);
      if (start == std::string_view::npos) break;
      arg.remove_prefix(start);
      auto piece = arg.substr(0, arg.find_first_of(kSeparators));
      arg.remove_prefix(piece.size());
      auto url = parse_url(piece);
      if (url && (url->scheme == "http" || url->scheme == "https")) urls.emplace_back(piece);
    }
  }
  return urls;
}

}  // namespace tessaro
