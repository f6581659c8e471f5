// Proxy suggestions: the system's proxy settings, the loopback ports of common
// proxy clients and the usual proxy environment variables. Nothing here fails;
// a source that cannot be read only means fewer suggestions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "types.hpp"

namespace tessaro {

namespace asio = boost::asio;

struct ProxyCandidate {
  std::string kind;    // "http" or "socks5"
  std::string url;     // ready to be stored as the proxy setting
  std::string label;   // shown to the user
  std::string source;  // "system", "scan" or "env"
  bool operator==(const ProxyCandidate&) const = default;
};

template <>
struct Describe<ProxyCandidate> {
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::make_tuple(
      field("kind", &ProxyCandidate::kind), field("url", &ProxyCandidate::url),
      field("label", &ProxyCandidate::label), field("source", &ProxyCandidate::source));
};

namespace proxy {

struct LocalPort {
  std::uint16_t port;
  std::string_view label;
};

// The ports common proxy clients listen on, probed in this order.
inline constexpr std::array<LocalPort, 11> local_http_ports{{
    {7890, "Clash / ClashX / Mihomo"},
    {7892, "Clash Verge"},
    {7893, "Clash 备用"},
    {6152, "Surge"},
    {8001, "Surge 备用"},
    {1087, "Shadowsocks-NG"},
    {10809, "V2Ray / V2RayN"},
    {10852, "sing-box"},
    {8118, "Privoxy / Polipo"},
    {8888, "Charles"},
    {8080, "通用 HTTP 代理"},
}};
inline constexpr std::array<LocalPort, 4> local_socks_ports{{
    {7891, "Clash / ClashX (SOCKS5)"},
    {6153, "Surge (SOCKS5)"},
    {1086, "Shadowsocks-NG (SOCKS5)"},
    {10808, "V2Ray (SOCKS5)"},
}};

// Everything in order: system, scanned ports, environment; no two with the
// same url.
asio::awaitable<std::vector<ProxyCandidate>> detect_all();

// The proxy the system is set to use: what `scutil --proxy` says on macOS.
// Where scutil cannot be started (Linux), the GNOME desktop's proxy settings,
// read through gsettings, stand in for it.
asio::awaitable<std::optional<ProxyCandidate>> system_proxy();

// The GNOME proxy settings read through gsettings.
asio::awaitable<std::optional<ProxyCandidate>> gnome_system_proxy();

// The first usable proxy environment variable.
std::optional<ProxyCandidate> env_proxy();

// True when a TCP connection to 127.0.0.1:port is made within 120 ms; the
// connection is closed at once.
asio::awaitable<bool> port_open(std::uint16_t port);

// --- pure parts --------------------------------------------------------------

// The candidate that `scutil --proxy` output describes, if any.
std::optional<ProxyCandidate> parse_scutil_proxy(std::string_view text);

// The raw standard output of the five gsettings queries.
struct GsettingsOutput {
  std::string mode;        // org.gnome.system.proxy mode
  std::string http_host;   // org.gnome.system.proxy.http host
  std::string http_port;   // org.gnome.system.proxy.http port
  std::string socks_host;  // org.gnome.system.proxy.socks host
  std::string socks_port;  // org.gnome.system.proxy.socks port
};
std::optional<ProxyCandidate> parse_gsettings_proxy(const GsettingsOutput& output);

// One value as gsettings prints it: a quoted string loses its quotes and
// escapes; anything else is only trimmed.
std::string gsettings_value(std::string_view printed);

}  // namespace proxy
}  // namespace tessaro
