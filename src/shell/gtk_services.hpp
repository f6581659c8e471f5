// The Linux desktop services behind the Shell's opener functions, defined in
// gtk_services.cpp. They need no window, so the platform tests call them
// directly.
#pragma once

#include <expected>
#include <string>

namespace tessaro::shell::gtk {

// Each answers with GLib's own message when it fails.
std::expected<void, std::string> open_uri(const std::string& uri);
std::expected<void, std::string> open_path(const std::string& path);
// Asks the file manager to show the item selected in its folder, or opens the
// folder when no file manager answers on the session bus.
std::expected<void, std::string> reveal(const std::string& path);

}  // namespace tessaro::shell::gtk
