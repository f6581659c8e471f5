// What the GTK window's sources share: the page's addresses, the window's
// state that the callbacks reach, and the URI schemes' entry. Private to the
// GTK front end (gtk_window.cpp, gtk_schemes.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "dispatch.hpp"

namespace tessaro::shell::gtk {

inline constexpr const char* kPageScheme = "tessaro";
inline constexpr const char* kPageOrigin = "tessaro://localhost";
inline constexpr const char* kPageAddress = "tessaro://localhost/";
inline constexpr const char* kIpcScheme = "ipc";

// Everything the callbacks share. It lives on run_window's stack; the view
// pointer is cleared when the window goes, so late events are dropped.
struct Window {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The host's application, once it is made; it outlives the loop.
  App* app = nullptr;
  // Events waiting for their delivery to the page, as script statements, and
  // the timer that delivers them.
  std::string pending_events;
  guint delivery = 0;
  // Links waiting for the page, from this start's command line or handed
  // over by later starts; they go out once the page has loaded.
  std::vector<std::string> opened_urls;
  bool page_ready = false;
  // The host's listener for the window gaining the focus.
  std::function<void()> focus_gained;
  // The stop signals' sources, removed when the loop has ended.
  guint sigint = 0;
  guint sigterm = 0;
};

// The security origin (scheme, host and port) of what the view shows, as
// WebKit writes it; nothing when the view has no address yet.
std::optional<std::string> shown_origin(WebKitWebView* view);

// Serves the page on its scheme and the window's command calls on the ipc
// scheme, for the views of WebKit's default context.
void register_schemes(Window& window);

}  // namespace tessaro::shell::gtk
