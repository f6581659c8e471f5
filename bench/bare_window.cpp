// The floor that the application's window is measured against: a GTK 3 window
// of the application's size with a WebKitGTK view, a one-line page from a
// custom scheme and command calls on an ipc scheme that answers "{}", and
// nothing else.
//
// bare_window          one call with the shape of the real page's calls (a
//                      JSON body, hence a preflight); window_startup.sh times
//                      start-up and memory by it. When the call is answered it
//                      writes "[<local time>.<ms>] ipc reply ping" to standard
//                      error, the time stamp the application's log uses. The
//                      page logs "first paint at <ms since the epoch>" on its
//                      console (standard output) once its first frame with
//                      content is painted.
// bare_window --calls  5 rounds of 1000 sequential calls, timed as
//                      bench/ipc_page times them in the application's window;
//                      the page logs "bench_ipc_mean_us_<round>_<round>..." on
//                      its console (standard output). roundtrip.sh's floor.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The call goes out first, then the page puts its one line on screen and
// notes the frame that shows it, as the application's page does with its main
// screen: a timer queued from the frame's animation callback runs once that
// frame has been painted.
constexpr const char* kStartPage =
    "<!doctype html><meta charset=utf-8><title>bare</title><body><script>"
    "fetch('ipc://localhost/ping',{method:'POST',headers:{'Content-Type':'application/json'},"
    "body:'{}'}).then(r=>r.text()).then(t=>console.log('answered '+t));"
    "document.body.append('bare');"
    "requestAnimationFrame(()=>setTimeout(()=>console.log('first paint at '+Date.now())))"
    "</script>";

// A round's milliseconds over its 1000 calls are the mean per call in µs.
constexpr const char* kCallsPage =
    "<!doctype html><meta charset=utf-8><title>bare</title><script>"
    "const call=()=>fetch('ipc://localhost/get_settings',{method:'POST',body:'{}'})"
    ".then(r=>r.text());"
    "(async()=>{for(let i=0;i<100;i++)await call();const means=[];"
    "for(let r=0;r<5;r++){const t=performance.now();for(let i=0;i<1000;i++)await call();"
    "means.push((performance.now()-t).toFixed(1));}"
    "console.log('bench_ipc_mean_us_'+means.join('_'))})()</script>";

const char* page = kStartPage;
GMainLoop* loop = nullptr;
GtkWidget* window = nullptr;

void respond(WebKitURISchemeRequest* request, guint status, const char* type, const char* body) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(strlen(body)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type) {
    webkit_uri_scheme_response_set_content_type(response, type);
    soup_message_headers_replace(headers, "Content-Type", type);
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void log_reply() {
  GDateTime* now = g_date_time_new_now_local();
  gchar* stamp = g_date_time_format(now, "%Y-%m-%d %H:%M:%S");
  std::fprintf(stderr, "[%s.%03d] ipc reply ping\n", stamp,
               g_date_time_get_microsecond(now) / 1000);
  g_free(stamp);
  g_date_time_unref(now);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  respond(request, 200, "text/html; charset=utf-8", page);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_str_equal(method, "OPTIONS")) {
    respond(request, 204, nullptr, "");
    return;
  }
  // Only the first: a log line per call would weigh on the timed calls.
  static bool first = true;
  if (first) log_reply();
  first = false;
  respond(request, 200, "application/json", "{}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && g_str_equal(argv[1], "--calls")) {
    page = kCallsPage;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--calls]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer) -> gboolean {
    g_main_loop_quit(loop);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"bare", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     window = nullptr;
                     g_main_loop_quit(loop);
                   }),
                   nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // As the application does in its debug mode, which is how it is measured.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, "bare://localhost/");

  g_main_loop_run(loop);
  // Destroying the window ends the web process before this one exits.
  if (window) gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
