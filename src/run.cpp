// The start-up entry: reads the command line and hands over to a transport.
// Kept apart from the dispatcher so tests can link the core without a shell.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "instance.hpp"
#include "shell/entry.hpp"

namespace tessaro {

namespace {
int usage() {
  std::cerr << "usage: tessaro [--automation | --serve [--port N]] [URL...]\n";
  return 2;
}
}  // namespace

int run(int argc, char** argv) {
  init_logging();
  bool serve = false;
  shell::ServeOptions options;
  shell::WindowOptions window;
  // Anything that is not an option is a link to open, the way a browser's
  // "open with" or a drop onto the launcher passes it (the desktop file's %U).
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--automation") {
      window.automation = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<unsigned short>(port);
    } else if (!arg.starts_with('-')) {
      links.emplace_back(arg);
    } else {
      return usage();
    }
  }
  window.urls = launch_urls(links);
  // Automation is the window's: the bridge has no webview to hand over.
  if (serve && window.automation) return usage();
  Runtime runtime(2);
  if (!serve) return shell::run_window(runtime, window);
  // A browser page has its own address bar and paste; the bridge has no one
  // to hand links to, so it says so and goes on without them.
  if (!window.urls.empty())
    std::cerr << "Tessaro下载器: 浏览器模式不接收命令行中的链接，已忽略 " << window.urls.size()
              << " 个\n";
  options.on_ready = [](unsigned short port, const std::string& token) {
    std::cout << "Tessaro下载器: http://127.0.0.1:" << port << "/#token=" << token << std::endl;
  };
  return shell::serve(runtime, options);
}

}  // namespace tessaro
