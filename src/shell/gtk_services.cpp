// The Linux desktop services: GLib's default-handler launch and the
// freedesktop file manager's D-Bus interface. They need no window.
#include "shell/gtk_services.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "shell/gtk_support.hpp"

namespace tessaro::shell::gtk {
namespace {

// GLib takes its texts up to the first NUL, so it would act on another path or
// address than the one asked for.
std::expected<void, std::string> refuse_nul(const std::string& text) {
  if (text.find('\0') != std::string::npos)
    return std::unexpected(std::string("路径或链接中含有空字符"));
  return {};
}

std::expected<void, std::string> launch_default(const char* uri) {
  // The display's context gives the launched program its startup notification;
  // without a display (the platform tests) the launch goes ahead without it.
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default())
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri, context, &error);
  if (context) g_object_unref(context);
  if (!launched) return std::unexpected(take_error(error));
  return {};
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus has to start first.
constexpr gint kFileManagerTimeoutMs = 5000;

std::expected<void, std::string> show_items(const char* uri) {
  GError* error = nullptr;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error));
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), kFileManager, kFileManagerPath, kFileManager,
                                  "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::expected<void, std::string> open_uri(const std::string& uri) {
  if (auto ok = refuse_nul(uri); !ok) return ok;
  return launch_default(uri.c_str());
}

std::expected<void, std::string> open_path(const std::string& path) {
  if (auto ok = refuse_nul(path); !ok) return ok;
  // GFile makes a relative path absolute and escapes what a URI cannot hold.
  Owned<GFile> file(g_file_new_for_path(path.c_str()));
  Text uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

std::expected<void, std::string> reveal(const std::string& path) {
  if (auto ok = refuse_nul(path); !ok) return ok;
  Owned<GFile> file(g_file_new_for_path(path.c_str()));
  // Only what is there can be shown, and GLib's text says why it is not.
  // A dangling link is still an item in its folder.
  GError* error = nullptr;
  Owned<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                          G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
  if (!info) return std::unexpected(take_error(error));
  Text uri(g_file_get_uri(file.get()));
  // The freedesktop file-manager interface shows the item selected in its
  // folder. Desktops without one still get that folder opened.
  auto shown = show_items(uri.get());
  if (shown) return {};
  spdlog::debug("file manager interface unavailable ({}); opening the folder", shown.error());
  Owned<GFile> parent(g_file_get_parent(file.get()));
  Text folder(g_file_get_uri(parent ? parent.get() : file.get()));
  return launch_default(folder.get());
}

}  // namespace tessaro::shell::gtk
