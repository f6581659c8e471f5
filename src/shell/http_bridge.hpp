// The loopback HTTP bridge: the same backend as the window, reached from a
// browser on this machine (`tessaro --serve`). Split from serve() so tests can
// run a bridge in-process and stop it without sending themselves a signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "dispatch.hpp"

namespace tessaro::shell {

// The listening socket, the open connections and the event listeners; private
// to the bridge and touched only on its `ui` loop.
struct BridgeServer;
// Lets worker threads hand jobs to `ui` only while that loop can still run them.
struct UiGate;

// How much a bridge lets its clients hold. The defaults are what `--serve`
// uses; tests shorten the times so that what they wait for comes soon.
struct BridgeLimits {
  // Open connections in all, authorised or not. One tab holds its event
  // stream and the few connections its calls use, so this leaves room for
  // many tabs.
  std::size_t max_connections = 64;
  // Connections that have not yet shown the token. When either cap is hit,
  // the oldest of these is dropped to make room.
  std::size_t max_unauthenticated = 32;
  // How long a connection may live before it has shown the token, in all:
  // refused requests do not extend it.
  std::chrono::milliseconds unauthenticated_life = std::chrono::seconds(30);
  // How long an authorised connection may sit between requests, or take to
  // send or receive one.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// One bridge. Whichever thread calls run_bridge is this transport's UI thread.
struct Bridge {
  asio::io_context ui{1};
  std::shared_ptr<UiGate> gate;
  // The application when start_bridge made it; under the host (`serve`) the
  // host owns the application and this stays empty.
  App app;
  unsigned short port = 0;
  std::string token;  // 128 random bits as hex, fresh for every bridge
  std::shared_ptr<BridgeServer> server;
};

// Binds 127.0.0.1:`port` (0: any free port) and draws the token. Nothing is
// accepted until attach_bridge, nor served until run_bridge.
std::expected<std::unique_ptr<Bridge>, std::string> open_bridge(unsigned short port,
                                                                BridgeLimits limits = {});
// The core's services over the bridge: events go to every listener, the
// desktop services are refused.
Shell bridge_shell(Bridge& bridge);
// Hands the bridge the application its calls go to and starts accepting.
// `app` outlives the bridge's loop.
void attach_bridge(Bridge& bridge, App& app);
// open_bridge, the setup step on the calling thread and attach_bridge, for a
// bridge run in-process (tests, benchmarks).
std::expected<std::unique_ptr<Bridge>, std::string> start_bridge(Runtime& runtime,
                                                                 unsigned short port,
                                                                 BridgeLimits limits = {});
// Serves on the calling thread until stop_bridge has closed every connection.
void run_bridge(Bridge& bridge);
// Stops accepting and closes every connection. Callable from any thread.
void stop_bridge(Bridge& bridge);

}  // namespace tessaro::shell
