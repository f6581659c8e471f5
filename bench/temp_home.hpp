// A throw-away home folder for a benchmark process. The backend creates the
// default download folder under $HOME and keeps its files under the data
// folder, and a benchmark must not leave either behind in the real home.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaro::bench {

struct TempHome {
  std::filesystem::path path;

  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaro-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / ".local" / "share").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
};

}  // namespace tessaro::bench
