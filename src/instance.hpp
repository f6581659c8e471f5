// One running program per data folder. Two programs on the same folder would
// each keep their own history in memory and overwrite each other's saves, so
// the first one to start owns the folder and any later one is turned away.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// The data folder's advisory lock, held for as long as this object lives.
// The kernel drops it when the process ends, however it ends, so a program
// that was killed never leaves its folder locked.
class DataDirLock {
 public:
  DataDirLock() = default;
  explicit DataDirLock(int fd) : fd_(fd) {}
  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

  // False when the folder could not hold a lock at all (see lock_data_dir).
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The lock file's name inside the data folder.
inline constexpr const char* kLockFileName = ".lock";

// Makes this process the owner of `dir`, creating the folder when it is
// missing. Fails only when another process owns it, with the message a user
// reads. A folder that cannot hold the lock file at all (read-only, not ours,
// a file system without locks) is logged and the start goes on unguarded, as
// it did before there was a lock: refusing to start there would gain nothing,
// since every save to such a folder fails anyway.
std::expected<DataDirLock, std::string> lock_data_dir(const std::filesystem::path& dir);

// What a second program on `dir` says before it ends.
std::string data_dir_taken_message(const std::filesystem::path& dir);

// The web addresses among a start's command-line arguments, which the window
// puts into its link box (or, when a window already runs, hands to that one).
// They go by the link box's own rule for pasted text: every argument is split
// at runs of white space and commas, and of the pieces only absolute http and
// https addresses are kept, as written and in order, a repeated one once per
// occurrence. Everything else (a file a file manager passed, a word) is
// dropped, so only what the link box would have probed ever reaches it.
std::vector<std::string> launch_urls(std::span<const std::string> args);

}  // namespace tessaro
