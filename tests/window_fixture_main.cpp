// The real window around the test page of fixtures/window_page, which checks
// the command channel from inside the webview (see e2e/window.sh). A program
// of its own, so the check does not depend on which page the product embeds.
#include "lib.hpp"

int main() {
  tessaro::init_logging();
  tessaro::Runtime runtime(2);
  return tessaro::shell::run_window(runtime);
}
