#include "proxy.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <tuple>
#include <variant>

#include <unistd.h>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "process.hpp"

namespace tessaro::proxy {

namespace {

// The whole text as a port number; 0 for anything else, so that a garbled
// value reads the same as an unset one.
std::uint16_t read_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return port;
}

// scutil writes "Key : value"; a value is what follows the first colon, cut at
// a second one. An IPv6 host is therefore cut short, which keeps the reading
// simple and only costs that one unusual setting.
std::string_view scutil_value(std::string_view rest) {
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  auto value = rest.substr(colon + 1);
  if (auto next = value.find(':'); next != std::string_view::npos) value = value.substr(0, next);
  return trim_ascii(value);
}

struct ProxySetting {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  bool usable() const { return enabled && !host.empty() && port != 0; }
};

ProxyCandidate system_candidate(bool http, const std::string& host, std::uint16_t port) {
  std::string port_text = std::to_string(port);
  if (http) return {"http", "http://" + host + ":" + port_text, "系统 HTTP 代理", "system"};
  return {"socks5", "socks5://" + host + ":" + port_text, "系统 SOCKS 代理", "system"};
}

struct ToolRun {
  bool started = false;
  std::optional<std::string> out;  // standard output, only of a run that succeeded
};

// Runs a system tool found on PATH. Whether it could be started at all is
// kept apart from how it ended: only a missing scutil lets the desktop's own
// settings stand in for it.
asio::awaitable<ToolRun> run_tool(std::string name, std::vector<std::string> args) {
  auto program = find_on_path(name);
  if (!program) co_return ToolRun{};
  // Named rather than braced inside the co_await: g++ 12 destroys a braced
  // temporary there twice.
  SpawnOptions options{.program = *program, .args = std::move(args)};
  std::expected<Captured, std::string> captured;
  try {
    captured = co_await run_captured(std::move(options));
  } catch (const std::exception& e) {
    // A suggestion is never worth a failed command.
    spdlog::debug("{} failed: {}", name, e.what());
    co_return ToolRun{.started = true};
  }
  if (!captured) {
    spdlog::debug("{} could not be started: {}", name, captured.error());
    co_return ToolRun{};
  }
  if (!captured->status.success()) co_return ToolRun{.started = true};
  co_return ToolRun{.started = true, .out = std::move(captured->out)};
}

asio::awaitable<std::string> gsettings_get(std::string schema, std::string key) {
  // Built before the co_await: g++ 12 rejects a braced initialiser list
  // inside a co_await expression.
  std::vector<std::string> args{"get", schema, key};
  auto run = co_await run_tool("gsettings", std::move(args));
  co_return run.out ? lossy_utf8(*run.out) : std::string();
}

void append_scanned(std::vector<ProxyCandidate>& list, const LocalPort& entry,
                    std::string_view kind) {
  list.push_back({std::string(kind),
                  std::string(kind) + "://127.0.0.1:" + std::to_string(entry.port),
                  std::string(entry.label), "scan"});
}

}  // namespace

std::optional<ProxyCandidate> parse_scutil_proxy(std::string_view text) {
  ProxySetting http, socks;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    // "HTTPSEnable" and its kin begin with "HTTPS", never with one of these
    // keys, so the secure-proxy lines fall through unread.
    for (auto [prefix, setting] : {std::pair{std::string_view("HTTP"), &http},
                                   std::pair{std::string_view("SOCKS"), &socks}}) {
      if (!line.starts_with(prefix)) continue;
      auto key = line.substr(prefix.size());
      if (key.starts_with("Enable")) {
        setting->enabled = key.substr(6).find('1') != std::string_view::npos;
      } else if (key.starts_with("Proxy")) {
        setting->host = std::string(scutil_value(key.substr(5)));
      } else if (key.starts_with("Port")) {
        setting->port = read_port(scutil_value(key.substr(4)));
      }
    }
  }
  if (http.usable()) return system_candidate(true, http.host, http.port);
  if (socks.usable()) return system_candidate(false, socks.host, socks.port);
  return std::nullopt;
}

std::string gsettings_value(std::string_view printed) {
  auto text = trim_ascii(printed);
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front())
    return std::string(text);
  // GLib escapes the quote and the backslash inside a string; control
  // characters cannot occur in a host name, so their escapes are not undone.
  std::string value;
  auto inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    value += inner[i];
  }
  return value;
}

std::optional<ProxyCandidate> parse_gsettings_proxy(const GsettingsOutput& output) {
  if (gsettings_value(output.mode) != "manual") return std::nullopt;
  ProxySetting http{true, gsettings_value(output.http_host),
                    read_port(gsettings_value(output.http_port))};
  ProxySetting socks{true, gsettings_value(output.socks_host),
                     read_port(gsettings_value(output.socks_port))};
  if (http.usable()) return system_candidate(true, http.host, http.port);
  if (socks.usable()) return system_candidate(false, socks.host, socks.port);
  return std::nullopt;
}

asio::awaitable<std::optional<ProxyCandidate>> gnome_system_proxy() {
  const std::string base = "org.gnome.system.proxy";
  GsettingsOutput output;
  output.mode = co_await gsettings_get(base, "mode");
  if (gsettings_value(output.mode) != "manual") co_return std::nullopt;
  output.http_host = co_await gsettings_get(base + ".http", "host");
  output.http_port = co_await gsettings_get(base + ".http", "port");
  output.socks_host = co_await gsettings_get(base + ".socks", "host");
  output.socks_port = co_await gsettings_get(base + ".socks", "port");
  co_return parse_gsettings_proxy(output);
}

asio::awaitable<std::optional<ProxyCandidate>> system_proxy() {
  // Built before the co_await, as in gsettings_get.
  std::vector<std::string> args{"--proxy"};
  auto run = co_await run_tool("scutil", std::move(args));
  if (!run.started) {
#ifdef __linux__
    co_return co_await gnome_system_proxy();
#else
    co_return std::nullopt;
#endif
  }
  if (!run.out) co_return std::nullopt;
  co_return parse_scutil_proxy(lossy_utf8(*run.out));
}

std::optional<ProxyCandidate> env_proxy() {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* raw = std::getenv(name);
    if (!raw || !*raw) continue;
    std::string value = raw;
    if (lossy_utf8(value) != value) continue;
    std::string kind = value.starts_with("socks") ? "socks5" : "http";
    return ProxyCandidate{kind, value, std::string("环境变量 ") + name, "env"};
  }
  return std::nullopt;
}

asio::awaitable<bool> port_open(std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  using namespace std::chrono_literals;
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer limit(executor, 120ms);
  auto token = asio::as_tuple(asio::use_awaitable);
  auto first = co_await on_strand(
      socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, token) ||
      limit.async_wait(token));
  bool open = first.index() == 0 && !std::get<0>(std::get<0>(first));
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return open;
}

asio::awaitable<std::vector<ProxyCandidate>> detect_all() {
  std::vector<ProxyCandidate> list;
  if (auto system = co_await system_proxy()) list.push_back(std::move(*system));
  // One port after another: a burst of parallel connects to the user's
  // machine buys little when a closed port answers at once.
  for (const auto& entry : local_http_ports)
    if (co_await port_open(entry.port)) append_scanned(list, entry, "http");
  for (const auto& entry : local_socks_ports)
    if (co_await port_open(entry.port)) append_scanned(list, entry, "socks5");
  if (auto env = env_proxy();
      env && std::ranges::none_of(list, [&](const auto& c) { return c.url == env->url; }))
    list.push_back(std::move(*env));

  std::vector<ProxyCandidate> kept;
  for (auto& candidate : list)
    if (std::ranges::none_of(kept, [&](const auto& k) { return k.url == candidate.url; }))
      kept.push_back(std::move(candidate));
  co_return kept;
}

}  // namespace tessaro::proxy
