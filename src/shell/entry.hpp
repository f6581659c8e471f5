// The program's entry and the two front ends it picks from: run() (run.cpp)
// reads the command line and hands over to one. Each front end defines its
// own: gtk_window.cpp (or no_window.cpp) the window, http_bridge.cpp the
// loopback bridge; both run under the host (host/host.hpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dispatch.hpp"

namespace tessaro {

// The whole program: reads the command line and runs the front end it names;
// answers the exit status.
int run(int argc, char** argv);

}  // namespace tessaro

namespace tessaro::shell {

struct WindowOptions {
  // Lets a WebDriver session (WebKitWebDriver, which starts the program with
  // `--automation`) drive the window's page. Off unless asked for on the
  // command line, so a normal start never accepts a remote controller.
  bool automation = false;
  // Links from the command line, already sifted (launch_urls). The window puts
  // them into its page's link box; when a window already runs, they go to
  // that one instead, which appends them to what its link box holds.
  std::vector<std::string> urls;
};

// Opens the window and runs its loop until it closes. When a window of the
// program already runs on the desktop session, hands it the options' links,
// brings it to the front instead and returns 0; when another program owns the data folder, says so
// on stderr and returns 1.
int run_window(Runtime& runtime, const WindowOptions& options = {});

// The loopback HTTP bridge (`tessaro --serve`): runs until SIGINT or SIGTERM.
// Returns 1 at once, with a line on stderr, when another program owns the
// data folder.
struct ServeOptions {
  unsigned short port = 0;  // 0: any free port
  std::function<void(unsigned short port, const std::string& token)> on_ready;
};
int serve(Runtime& runtime, const ServeOptions& options);

}  // namespace tessaro::shell
