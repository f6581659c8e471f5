// The seam between the portable core and the platform: everything the core
// needs from a window system, as plain functions. The core never includes a
// toolkit header; each platform (and the browser bridge) fills this struct.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "types.hpp"

namespace tessaro {

struct Shell {
  // Runs `job` on the UI thread, the one that runs sync commands and delivers
  // results and events. Callable from any thread.
  std::function<void(std::function<void()> job)> post_to_ui;
  // Sends one event to every listener of the page. Called on the UI thread.
  std::function<void(std::string_view name, const Json& payload)> emit;
  // Desktop services, called on the UI thread; each returns the platform's
  // error text on failure. Paths and addresses are kept apart so that each
  // platform turns a path into its own kind of file address.
  std::function<std::expected<void, std::string>(const std::string& uri)> open_uri;
  std::function<std::expected<void, std::string>(const std::string& path)> open_path;
  // Shows the item selected in its folder.
  std::function<std::expected<void, std::string>(const std::string& path)> reveal;
  // Asks for a folder. Called on the UI thread; the answer (nullopt when
  // cancelled) arrives there too. Dropping the answer function unanswered
  // tells the asker that no answer will come.
  std::function<void(std::function<void(std::expected<std::optional<std::string>, std::string>)>)>
      pick_folder;
};

// The page's content-security policy, with the command channel's origins
// appended to connect-src: the ipc scheme and the loopback address.
std::string content_security_policy(std::string_view loopback_origin);

// Whether a window answers a request on its command scheme: only one made
// through its own view while the view shows the page (`shown_origin`, the
// origin of the view's address, is `page_origin`) and naming the page's
// origin in its Origin header. A missing view address or header refuses too:
// a frame of another origin in the page, or a sandboxed one (whose origin is
// "null"), must not reach the commands even while the view shows the page.
inline bool answers_command(bool own_view, std::optional<std::string_view> shown_origin,
                            std::optional<std::string_view> request_origin,
                            std::string_view page_origin) {
  return own_view && shown_origin == page_origin && request_origin == page_origin;
}

// One file of the page compiled into the executable.
struct Asset {
  std::string_view body;
  std::string_view mime;
};
// `path` as in an address ("/", "/index.html", "/assets/index.js").
std::optional<Asset> find_asset(std::string_view path);

}  // namespace tessaro
