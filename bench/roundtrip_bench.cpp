// One command round trip over the loopback HTTP bridge, as a browser page makes
// it: POST /ipc/get_settings with the bearer token on a kept-alive connection.
// The bridge runs in this process on a thread of its own, the way serve() runs
// it on the main thread. roundtrip.sh sets this figure beside the same call
// made over the window's ipc scheme.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/http_bridge.hpp"
#include "temp_home.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using namespace tessaro;

void BM_http_get_settings(benchmark::State& bench) {
  bench::TempHome home;
  Runtime runtime(2);
  auto started = shell::start_bridge(runtime, 0);
  if (!started) {
    bench.SkipWithError(started.error().c_str());
    return;
  }
  shell::Bridge& bridge = **started;
  std::jthread loop([&bridge] { shell::run_bridge(bridge); });

  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), bridge.port});
  // A browser sends small requests at once too.
  socket.set_option(tcp::no_delay(true));

  http::request<http::string_body> request{http::verb::post, "/ipc/get_settings", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(bridge.port));
  request.set(http::field::authorization, "Bearer " + bridge.token);
  request.set(http::field::content_type, "application/json");
  request.keep_alive(true);
  request.body() = "{}";
  request.prepare_payload();

  beast::flat_buffer buffer;
  for (auto _ : bench) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result() != http::status::ok) {
      bench.SkipWithError(("unexpected answer: " + response.body()).c_str());
      break;
    }
    benchmark::DoNotOptimize(response.body().data());
  }

  beast::error_code ignored;
  socket.close(ignored);
  shell::stop_bridge(bridge);
  loop.join();
}
BENCHMARK(BM_http_get_settings)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
