// The desktop commands over the real Linux services: GLib's default-handler
// launch and the file manager's D-Bus interface. run.sh gives the test its
// own display, session bus and empty data folders; here the test installs
// handlers of its own (a recorder script registered for http and folders) and
// a stand-in file manager on the bus, so every answer comes from GLib itself.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop.hpp"
#include "shell/gtk_services.hpp"
#include "state.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch() {
  const char* dir = std::getenv("TESSARO_DESKTOP_SCRATCH");
  return dir ? fs::path(dir) : fs::path();
}

// Every launch of the recorder appends the address or path it was given.
fs::path opened_log() {
  return scratch() / "opened.log";
}

std::vector<std::string> opened() {
  std::vector<std::string> lines;
  std::ifstream in(opened_log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The launched recorder runs on its own; wait for its line, without a limit
// that a slow machine could miss (ctest's timeout ends a real hang).
std::string wait_for_launch(std::size_t before) {
  for (;;) {
    auto lines = opened();
    if (lines.size() > before) return lines.back();
    std::this_thread::sleep_for(20ms);
  }
}

// GLib hands a handler with %u a local file either as a path or as a file
// address; both name the same file.
std::string as_path(const std::string& argument) {
  if (!argument.starts_with("file://")) return argument;
  gchar* path = g_filename_from_uri(argument.c_str(), nullptr, nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri;
  g_free(uri);
  return result;
}

// A state whose history names `path` as a download's file: only such a path
// may be opened or shown.
std::unique_ptr<AppState> downloaded(const fs::path& path) {
  auto state = std::make_unique<AppState>();
  state->history.value.push_back({.id = "t",
                                  .url = "https://example.com/",
                                  .title = "t",
                                  .output_path = path.string(),
                                  .status = TaskStatus::completed,
                                  .mode = "视频 · 1080 · mp4",
                                  .created_at = 0});
  return state;
}

// GLib's own text for launching this address, to compare the command's with.
std::string glib_launch_error(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return "(launched)";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// --- a stand-in file manager on the session bus --------------------------------

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startup_id;
};

// Owns org.freedesktop.FileManager1 on a connection and a thread of its own,
// so the command's blocking call on the main thread gets its answer.
struct FakeFileManager {
  std::mutex mutex;
  std::vector<ShowItemsCall> calls;
  bool refuse = false;  // answer with a D-Bus error, as a broken file manager would

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Empty when the name is ours, else why not.
  std::string start() {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread = std::thread([this, &ready] { serve(ready); });
    return started.get();
  }

  void stop() {
    if (!thread.joinable()) return;
    g_main_context_invoke(
        context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto& self = *static_cast<FakeFileManager*>(data);
    ShowItemsCall call;
    const gchar** uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    for (auto** u = uris; u && *u; ++u) call.uris.emplace_back(*u);
    call.startup_id = startup;
    g_free(uris);
    bool refuse;
    {
      std::lock_guard lock(self.mutex);
      self.calls.push_back(std::move(call));
      refuse = self.refuse;
    }
    if (refuse || std::string_view(method) != "ShowItems")
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no window to show it in");
    else
      g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(std::promise<std::string>& ready) {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!bus) {
      ready.set_value(error->message);
      g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
      ready.set_value(error->message);
      g_error_free(error);
    } else {
      guint32 result = 0;
      g_variant_get(owned, "(u)", &result);
      g_variant_unref(owned);
      ready.set_value(result == 1 ? "" : "the name has another owner");
      g_main_loop_run(loop);
    }
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::vector<ShowItemsCall> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  void set_refuse(bool value) {
    std::lock_guard lock(mutex);
    refuse = value;
  }
};

FakeFileManager* file_manager = nullptr;

Shell platform_shell() {
  Shell shell;
  shell.open_uri = shell::gtk::open_uri;
  shell.open_path = shell::gtk::open_path;
  shell.reveal = shell::gtk::reveal;
  return shell;
}

// Names that a hand-made file address would get wrong: a space, "#", "%41"
// (which must stay three characters) and non-ASCII text.
fs::path awkward_folder() {
  fs::path folder = scratch() / "下载 100% #1 %41";
  fs::create_directories(folder);
  return folder;
}

TEST(GtkDesktop, WebLinkReachesTheDefaultBrowserAsWritten) {
  const std::string url = "HTTP://Example.COM:80/watch?v=1#t=5";
  auto before = opened().size();
  auto result = open_external(platform_shell(), url);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(wait_for_launch(before), url);
}

TEST(GtkDesktop, WebLinkWithoutHandlerFailsWithGlibsText) {
  // Only http has a handler here.
  const std::string url = "https://example.com/";
  auto result = open_external(platform_shell(), url);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), glib_launch_error(url));
  EXPECT_FALSE(result.error().empty());
}

TEST(GtkDesktop, FolderOpensByItsExactPath) {
  fs::path folder = awkward_folder();
  auto before = opened().size();
  auto result = open_file(platform_shell(), *downloaded(folder), folder.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(as_path(wait_for_launch(before)), folder.string());
}

TEST(GtkDesktop, FileWithoutHandlerFailsWithGlibsText) {
  fs::path file = awkward_folder() / "clip.mp4";
  test::write_text(file, "x");
  auto result = open_file(platform_shell(), *downloaded(file), file.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), glib_launch_error(file_uri(file)));
}

TEST(GtkDesktop, RevealAsksTheFileManagerForTheFilesFolder) {
  fs::path folder = awkward_folder();
  test::write_text(folder / "clip.mp4", "x");
  file_manager->take();
  auto result = reveal_in_finder(platform_shell(), *downloaded(folder / "clip.mp4"),
                                 (folder / "clip.mp4").string());
  ASSERT_TRUE(result) << result.error();
  auto calls = file_manager->take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{file_uri(folder)});
  EXPECT_EQ(calls[0].startup_id, "");
}

TEST(GtkDesktop, RevealOpensTheContainingFolderWhenTheFileManagerFails) {
  fs::path folder = awkward_folder();
  file_manager->set_refuse(true);
  auto before = opened().size();
  auto result = reveal_in_finder(platform_shell(), *downloaded(folder), folder.string());
  file_manager->set_refuse(false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_manager->take().size(), 1u);
  EXPECT_EQ(as_path(wait_for_launch(before)), folder.parent_path().string());
}

TEST(GtkDesktop, RevealOfAMissingPathFailsWithGlibsText) {
  fs::path gone = awkward_folder() / "gone.mp4";
  file_manager->take();
  auto result = reveal_in_finder(platform_shell(), *downloaded(gone), gone.string());
  ASSERT_FALSE(result);
  GFile* file = g_file_new_for_path(gone.c_str());
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  ASSERT_EQ(info, nullptr);
  EXPECT_EQ(result.error(), error->message);
  g_error_free(error);
  g_object_unref(file);
  EXPECT_TRUE(file_manager->take().empty());
}

// The handlers exist before GLib first reads the data folders.
void install_handlers() {
  fs::path data = std::getenv("XDG_DATA_HOME");
  fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::path recorder = scratch() / "record.sh";
  test::write_script(recorder, "printf '%s\\n' \"$1\" >> '" + opened_log().string() + "'");
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "tessaro-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/http;inode/directory;\n";
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=tessaro-recorder.desktop\n"
         "inode/directory=tessaro-recorder.desktop\n";
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("TESSARO_DESKTOP_SCRATCH") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "run through tests/shell/gtk_services_run.sh\n");
    return 2;
  }
  tessaro::install_handlers();
  // The window's launches carry the display's context; so do these.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  tessaro::FakeFileManager manager;
  if (auto problem = manager.start(); !problem.empty()) {
    std::fprintf(stderr, "the stand-in file manager did not start: %s\n", problem.c_str());
    manager.stop();
    return 1;
  }
  tessaro::file_manager = &manager;
  int status = RUN_ALL_TESTS();
  manager.stop();
  return status;
}
