// Builds without a window toolkit still offer the browser bridge.
#include <iostream>

#include "shell/entry.hpp"

namespace tessaro::shell {

int run_window(Runtime&, const WindowOptions&) {
  std::cerr << "error while running Tessaro下载器: built without a window; use --serve\n";
  return 1;
}

}  // namespace tessaro::shell
