// Ownership of GLib objects and texts, and GLib's error texts, for the GTK
// front end's sources.
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>

namespace tessaro::shell::gtk {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;
struct Free {
  void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, Free>;

// GLib's message for `error`, which is freed.
inline std::string take_error(GError* error) {
  std::string message = error ? error->message : "未知错误";
  if (error) g_error_free(error);
  return message;
}

}  // namespace tessaro::shell::gtk
