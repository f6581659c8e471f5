// The real window around the test page of fixtures/window_page, which checks
// the command channel from inside the webview (see e2e/window.sh). A program
// of its own, so the check does not depend on which page the product embeds.
#include <gtk/gtk.h>

#include "shell/entry.hpp"

int main() {
  tessaro::init_logging();
  // An address on the clipboard, as when a person has copied one in another
  // program; the page must be able to read it (app.js expects this text).
  // Queued ahead of everything the window's loop will run, so it is in place
  // long before the page can ask for it.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                               "https://example.com/watch?v=剪贴板", -1);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  tessaro::Runtime runtime(2);
  return tessaro::shell::run_window(runtime);
}
