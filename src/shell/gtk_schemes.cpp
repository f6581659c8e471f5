// The window's two URI schemes: the page, served from the executable under
// tessaro://localhost, and its commands, which arrive as POST requests on the
// ipc scheme, so no socket is ever opened for the window.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "host/wire.hpp"
#include "shell/gtk_support.hpp"
#include "shell/gtk_window.hpp"

namespace tessaro::shell::gtk {

namespace {

// The command channel's http origin that the page's policy names besides the
// ipc scheme. This window sends every call over the scheme and never serves
// it; it is kept so the policy is the same wherever the page runs.
constexpr std::string_view kLoopbackOrigin = "http://ipc.localhost";

struct Header {
  const char* name;
  std::string value;
};

void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
             std::initializer_list<Header> headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // Only these headers reach the page: set_http_headers replaces the whole
  // set, and the content type given separately is not merged into it.
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (content_type) {
    webkit_uri_scheme_response_set_content_type(response, content_type);
    soup_message_headers_replace(fields, "Content-Type", content_type);
  }
  for (const auto& header : headers)
    soup_message_headers_append(fields, header.name, header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* content_type,
                  std::string_view body, std::initializer_list<Header> headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  respond(request, status, content_type, bytes, headers);
  g_bytes_unref(bytes);
}

// A call's answer, or a refusal of one, in the wire's one form.
void respond_wire(WebKitURISchemeRequest* request, host::WireReply reply,
                  std::initializer_list<Header> headers) {
  std::string type(reply.content_type);
  respond_text(request, reply.status, type.c_str(), reply.body, headers);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = find_asset(path ? path : "/");
  if (!asset) {
    spdlog::debug("page asset not found: {}", path ? path : "");
    respond_text(request, 404, "text/plain; charset=utf-8", "未找到", {});
    return;
  }
  static const std::string policy = content_security_policy(kLoopbackOrigin);
  // The assets are compiled in and never change, so the bytes are not copied.
  GBytes* bytes = g_bytes_new_static(asset->body.data(), asset->body.size());
  std::string mime(asset->mime);
  respond(request, 200, mime.c_str(), bytes, {{"Content-Security-Policy", policy}});
  g_bytes_unref(bytes);
}

std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::string();
  // The page sends its arguments as one string, which WebKit hands over whole
  // with the request, so this read never waits.
  std::string body;
  char buffer[16384];
  GError* error = nullptr;
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      g_object_unref(stream);
      return std::unexpected(take_error(error));
    }
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

const Header kAllowOrigin{"Access-Control-Allow-Origin", kPageOrigin};
constexpr std::string_view kForeignCaller = "命令只接受应用自身页面的请求";

// WebKit names the requesting document's origin in the Origin header of every
// fetch to this scheme, and no script can change it.
bool from_own_page(const Window& window, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return answers_command(view && view == window.view, view ? shown_origin(view) : std::nullopt,
                         origin ? std::optional<std::string_view>(origin) : std::nullopt,
                         kPageOrigin);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (!from_own_page(window, request)) {
    // The refusal names nothing of the application, so any origin may read
    // it: a caller learns why it got no answer instead of a network error.
    spdlog::warn("command request refused: it did not come from the application's own page");
    respond_wire(request, host::wire_error(403, kForeignCaller),
                 {{"Access-Control-Allow-Origin", "*"}});
    return;
  }

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  if (verb == "OPTIONS") {
    respond_text(request, 204, nullptr, "",
                 {kAllowOrigin,
                  {"Access-Control-Allow-Methods", "POST"},
                  {"Access-Control-Allow-Headers", "Content-Type"},
                  {"Access-Control-Max-Age", "600"}});
    return;
  }
  if (verb != "POST") {
    respond_wire(request, host::wire_error(405, "命令只接受 POST 请求"),
                 {kAllowOrigin, {"Allow", "POST, OPTIONS"}});
    return;
  }
  if (!window.app) {
    // Cannot happen while the page is loaded only after the setup step; kept
    // so that a reordering shows up as an error instead of a crash.
    respond_wire(request, host::wire_error(503, "应用尚未就绪"), {kAllowOrigin});
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view name = path ? path : "";
  if (name.starts_with('/')) name.remove_prefix(1);

  auto body = read_body(request);
  if (!body) {
    respond_wire(request, host::wire_error(400, "无法读取请求内容: " + body.error()),
                 {kAllowOrigin});
    return;
  }
  // The request stays referenced until the reply, which for an async command
  // arrives later through post_to_ui, always on this thread.
  std::shared_ptr<WebKitURISchemeRequest> held(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
      [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  host::answer_call(*window.app, name, *body,
                    [held, name = std::string(name)](host::WireReply reply) {
                      // Marks when the page's call is answered, which the
                      // start-up benchmark times.
                      spdlog::debug("ipc reply {}", name);
                      respond_wire(held.get(), std::move(reply), {kAllowOrigin});
                    });
}

}  // namespace

// The security origin (scheme, host and port) of what the view shows, as
// WebKit writes it; nothing when the view has no address yet.
std::optional<std::string> shown_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  Text text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

void register_schemes(Window& window) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, &window, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The page needs a secure context (clipboard) and cross-scheme fetches to
  // the channel. WebKit 2.50 grants both to a localhost page on a registered
  // scheme anyway, but how a version treats unknown schemes has changed
  // before; saying it outright keeps the page working if it changes again.
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace tessaro::shell::gtk
