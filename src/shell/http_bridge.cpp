#include "shell/http_bridge.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "host/host.hpp"
#include "host/wire.hpp"
#include "instance.hpp"
#include "shell/entry.hpp"
#include "tools.hpp"

namespace tessaro::shell {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// An event listener that falls this far behind is cut off rather than let its
// backlog grow without end; a browser's event source connects again by itself.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
constexpr auto kPingEvery = 15s;
// Events are gathered for about a frame and written to every listener as one
// message: sixteen downloads at a hundred lines a second each are sixteen
// hundred events a second, and a page that parses and dispatches each as a
// message of its own spends its frames on that rather than on drawing.
constexpr auto kBatchEvery = 16ms;
// The name of that one message; its data is the ordered list of the events it
// carries, each a [name, payload] pair.
constexpr std::string_view kBatchEvent = "batch";
constexpr const char* kUnsupported = "浏览器模式不支持此操作";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// Shared, so that the coroutines handling a request own it rather than borrow it.
using SharedRequest = std::shared_ptr<const Request>;

}  // namespace

struct UiGate {
  std::mutex mutex;
  asio::io_context* io = nullptr;
};

// One accepted connection. Also an event listener once it has asked for /events.
struct BridgeConnection {
  explicit BridgeConnection(tcp::socket socket)
      : stream(std::move(socket)), wake(stream.get_executor()) {}

  beast::tcp_stream stream;
  // Wakes the connection's coroutine: for a listener when events are queued,
  // for a call when its command has answered.
  asio::steady_timer wake;
  std::optional<host::WireReply> answer;
  std::deque<std::string> outbox;
  std::size_t queued_bytes = 0;
  bool closed = false;
  // Set by the first request that carries the token; from then on the
  // connection is the token holder's and is never dropped to make room.
  bool authenticated = false;
  // The end of the connection's life while it is not authenticated, fixed
  // when it is accepted.
  std::chrono::steady_clock::time_point deadline;
};

struct BridgeServer {
  explicit BridgeServer(asio::io_context& io) : acceptor(io), batch_due(io) {}

  tcp::acceptor acceptor;
  unsigned short port = 0;
  std::string token;
  std::string policy;
  std::array<std::string, 2> hosts;
  std::array<std::string, 2> origins;
  App* app = nullptr;
  BridgeLimits limits;
  bool stopping = false;
  // In the order they were accepted, so the oldest comes first.
  std::vector<std::shared_ptr<BridgeConnection>> connections;
  std::vector<std::shared_ptr<BridgeConnection>> listeners;
  // The events raised since the last message went out, each a JSON
  // [name, payload] pair followed by a comma, in the order they were raised.
  std::string batch;
  // When the last message went out; the next goes no sooner than kBatchEvery
  // after it, but at once after a quiet spell, so a lone event is not held.
  std::chrono::steady_clock::time_point last_sent;
  asio::steady_timer batch_due;
  bool batch_armed = false;
};

namespace {

using Connection = std::shared_ptr<BridgeConnection>;
using Server = std::shared_ptr<BridgeServer>;

std::expected<std::string, std::string> fresh_token() {
  std::array<unsigned char, 16> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (!urandom) return std::unexpected(std::string("无法生成访问令牌"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Takes as long for a near miss as for a wild guess, so timing reveals nothing
// about how much of the token a caller got right.
bool same_token(std::string_view given, std::string_view token) {
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

// Only the Authorization header carries the token. A cookie would not do:
// cookies are not kept apart by port, so one set here would also go to every
// other server on 127.0.0.1 that the browser visits.
bool authorised(const BridgeServer& s, const Request& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return false;
  std::string_view value = it->value();
  return value.size() > 7 && beast::iequals(value.substr(0, 7), "Bearer ") &&
         same_token(trim_ascii(value.substr(7)), s.token);
}

std::string_view path_of(const Request& req) {
  std::string_view target = req.target();
  return target.substr(0, target.find('?'));
}

// The page itself (its HTML, script, styles and pictures) holds no secret and
// is served without the token; the page's script then brings the token from
// the address's fragment. Everything that reaches the backend needs it.
bool is_public(const Request& req) {
  std::string_view path = path_of(req);
  return req.method() == http::verb::get && path != "/events" && !path.starts_with("/ipc/");
}

Response respond(unsigned version, bool keep_alive, http::status status, std::string body,
                 std::string_view content_type) {
  Response res{status, version};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  // No answer of ours is to be read as anything but the type it names.
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response respond(const Request& req, http::status status, std::string body,
                 std::string_view content_type) {
  return respond(req.version(), req.keep_alive(), status, std::move(body), content_type);
}

// The connection's life ends: its session sees the closed stream and leaves.
void close_connection(BridgeConnection& c) {
  c.closed = true;
  c.stream.close();
  c.wake.cancel();
}

// Drops the oldest connection that has not shown the token; false when every
// open connection has.
bool drop_oldest_unauthenticated(BridgeServer& s) {
  for (const auto& c : s.connections) {
    if (c->closed || c->authenticated) continue;
    spdlog::debug("dropping the oldest connection without the token to make room");
    close_connection(*c);
    return true;
  }
  return false;
}

// Takes a fresh connection into the count, making room by dropping the oldest
// connections without the token (the fresh one among them, when it is the
// only one left to drop). Idle sockets opened by anyone on this machine can
// so never crowd out the token holder or use up the process's descriptors.
void admit(BridgeServer& s, const std::shared_ptr<BridgeConnection>& c) {
  s.connections.push_back(c);
  for (;;) {
    std::size_t open = 0, unauthenticated = 0;
    for (const auto& other : s.connections) {
      if (other->closed) continue;
      ++open;
      if (!other->authenticated) ++unauthenticated;
    }
    if (open <= s.limits.max_connections && unauthenticated <= s.limits.max_unauthenticated) return;
    if (!drop_oldest_unauthenticated(s)) return;
  }
}

Response wire_response(unsigned version, bool keep_alive, host::WireReply reply) {
  return respond(version, keep_alive, static_cast<http::status>(reply.status),
                 std::move(reply.body), reply.content_type);
}

Response wire_response(const Request& req, host::WireReply reply) {
  return wire_response(req.version(), req.keep_alive(), std::move(reply));
}

// Every refusal of ours, not only a command's failure, is in the wire's one
// error form, so the page reads each answer the same way.
Response error_response(const Request& req, http::status status, std::string_view message) {
  return wire_response(req, host::wire_error(static_cast<unsigned>(status), message));
}

void drop_listener(BridgeServer& s, const Connection& c) {
  std::erase(s.listeners, c);
}

// Sends the gathered events to every listener as one message. Each listener
// gets its copy into its own outbox, so one that reads slowly holds up nobody.
void send_batch(BridgeServer& s) {
  s.batch_armed = false;
  if (s.batch.empty()) return;
  s.last_sent = std::chrono::steady_clock::now();
  std::string message = "event: ";
  message += kBatchEvent;
  message += "\ndata: [";
  message.append(s.batch, 0, s.batch.size() - 1);  // without the last comma
  message += "]\n\n";
  s.batch.clear();
  // A copy, because cutting off a listener edits the list.
  auto listeners = s.listeners;
  for (const auto& c : listeners) {
    if (c->closed) continue;
    // A listener whose writes have kept up takes any one message, however
    // large a burst made it; only a backlog behind one counts.
    if (c->queued_bytes > 0 && c->queued_bytes + message.size() > kMaxQueuedBytes) {
      spdlog::warn("event listener too slow; disconnecting it");
      close_connection(*c);
      drop_listener(s, c);
      continue;
    }
    c->queued_bytes += message.size();
    c->outbox.push_back(message);
    c->wake.cancel();
  }
}

void broadcast(const std::shared_ptr<BridgeServer>& server, std::string_view name,
               const Json& payload) {
  BridgeServer& s = *server;
  // Nobody would hear it; a listener that comes later starts from its own
  // first event, as it always has.
  if (s.stopping || s.listeners.empty()) return;
  s.batch += '[';
  s.batch += dump_compact(Json(std::string(name)));
  s.batch += ',';
  s.batch += dump_compact(payload);
  s.batch += "],";
  if (s.batch_armed) return;
  s.batch_armed = true;
  // An expiry already past still waits for the loop's next turn, so the
  // events raised in this same turn go out with this one.
  s.batch_due.expires_at(std::max(s.last_sent + kBatchEvery, std::chrono::steady_clock::now()));
  s.batch_due.async_wait([weak = std::weak_ptr<BridgeServer>(server)](beast::error_code ec) {
    auto s = weak.lock();
    if (!ec && s && !s->stopping) send_batch(*s);
  });
}

void shutdown(BridgeServer& s) {
  if (s.stopping) return;
  s.stopping = true;
  s.batch_due.cancel();
  s.batch.clear();
  beast::error_code ignored;
  s.acceptor.close(ignored);
  auto open = s.connections;
  for (const auto& c : open) close_connection(*c);
  s.listeners.clear();
}

auto log_failure(const char* what) {
  return
      [what](std::exception_ptr error) { log_escaped(error, std::string("http bridge ") + what); };
}

asio::awaitable<Response> call_command(Server s, Connection c, SharedRequest shared,
                                       std::string name) {
  const Request& req = *shared;
  c->answer.reset();
  // A sync command answers before answer_call returns; an async one answers
  // later through post_to_ui, on this same thread. The connection may be gone
  // by then.
  std::weak_ptr<BridgeConnection> weak = c;
  host::answer_call(*s->app, name, req.body(), [weak](host::WireReply reply) {
    if (auto c = weak.lock()) {
      c->answer = std::move(reply);
      c->wake.cancel();
    }
  });
  if (!c->answer) {
    c->wake.expires_at(asio::steady_timer::time_point::max());
    co_await c->wake.async_wait(use_tuple);
  }
  if (!c->answer) co_return error_response(req, http::status::service_unavailable, "服务正在停止");
  host::WireReply reply = std::move(*c->answer);
  c->answer.reset();
  co_return wire_response(req, std::move(reply));
}

struct Handled {
  Response response;
  bool events = false;  // the connection becomes an event stream instead
};

struct HeadCheck {
  std::optional<Response> refusal;
  bool authorised = false;
};

// Judges a request by its head alone, before a byte of its body is read, so
// that whoever may not call us cannot make us hold what they send.
HeadCheck check_head(const BridgeServer& s, const Request& head, bool body_pending) {
  // A refused request's body is never read, so the connection can carry
  // another request only when there was none.
  bool keep_alive = head.keep_alive() && !body_pending;
  auto refuse = [&](http::status status, std::string message) {
    return HeadCheck{wire_response(head.version(), keep_alive,
                                   host::wire_error(static_cast<unsigned>(status), message))};
  };
  // Host and Origin come first: a page on another site that reaches us through
  // DNS rebinding or a cross-site request must not even learn whether its
  // token guess was right.
  auto named_host = head.find(http::field::host);
  if (named_host == head.end() || std::ranges::none_of(s.hosts, [&](const std::string& h) {
        return beast::iequals(named_host->value(), h);
      }))
    return refuse(http::status::forbidden, "不允许的 Host");
  if (auto origin = head.find(http::field::origin);
      origin != head.end() &&
      std::ranges::find(s.origins, std::string_view(origin->value())) == s.origins.end())
    return refuse(http::status::forbidden, "不允许的来源");
  if (authorised(s, head)) return HeadCheck{std::nullopt, true};
  if (is_public(head)) return HeadCheck{};
  return refuse(http::status::unauthorized, "缺少或错误的访问令牌");
}

// Answers a request whose head has passed check_head and whose body, if it was
// to be read, has been.
asio::awaitable<Handled> handle(Server s, Connection c, SharedRequest shared) {
  const Request& req = *shared;
  std::string_view path = path_of(req);
  if (path == "/events") {
    if (req.method() != http::verb::get)
      co_return Handled{error_response(req, http::status::method_not_allowed, "请使用 GET")};
    co_return Handled{{}, true};
  }
  if (path.starts_with("/ipc/")) {
    if (req.method() != http::verb::post)
      co_return Handled{error_response(req, http::status::method_not_allowed, "请使用 POST")};
    // Awaited on its own line: g++ 12 destroys a temporary twice when co_await
    // sits inside a braced initialiser.
    Response answer = co_await call_command(s, c, shared, std::string(path.substr(5)));
    co_return Handled{std::move(answer)};
  }
  if (req.method() != http::verb::get)
    co_return Handled{error_response(req, http::status::method_not_allowed, "请使用 GET")};
  auto asset = find_asset(path);
  if (!asset) co_return Handled{error_response(req, http::status::not_found, "未找到")};
  Response res = respond(req, http::status::ok, std::string(asset->body), asset->mime);
  res.set("Content-Security-Policy", s->policy);
  res.set(http::field::x_frame_options, "DENY");
  res.set("Referrer-Policy", "no-referrer");
  co_return Handled{std::move(res)};
}

// Notices a listener that hung up even while no events are being written to it.
asio::awaitable<void> watch_for_hangup(Connection c) {
  std::array<char, 512> ignored;
  for (;;) {
    auto [ec, n] = co_await c->stream.socket().async_read_some(asio::buffer(ignored), use_tuple);
    if (ec) break;
  }
  c->closed = true;
  c->wake.cancel();
}

asio::awaitable<void> stream_events(Server s, Connection c, unsigned version) {
  // The body runs until the connection closes, so it has no length.
  http::response<http::empty_body> head{http::status::ok, version};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-store");
  head.set("X-Content-Type-Options", "nosniff");
  head.keep_alive(false);
  // Listening starts before the head is written, so a client that has read
  // the head can rely on receiving every later event. What was gathered
  // before goes out first, to the listeners that were there when it was raised.
  send_batch(*s);
  s->listeners.push_back(c);
  c->stream.expires_never();
  auto [ec, n] = co_await http::async_write(c->stream, head, use_tuple);
  if (!ec) asio::co_spawn(c->stream.get_executor(), watch_for_hangup(c), log_failure("listener"));
  while (!ec && !c->closed) {
    if (c->outbox.empty()) {
      c->wake.expires_after(kPingEvery);
      auto [waited] = co_await c->wake.async_wait(use_tuple);
      if (!waited && c->outbox.empty()) c->outbox.push_back(": ping\n\n");
      continue;
    }
    std::string batch;
    for (const auto& message : c->outbox) batch += message;
    c->outbox.clear();
    c->queued_bytes = 0;
    std::tie(ec, n) =
        co_await asio::async_write(c->stream.socket(), asio::buffer(batch), use_tuple);
  }
  drop_listener(*s, c);
  close_connection(*c);
}

// Sends an answer and ends the connection while the client may still be
// sending a body that was not read. What it sends meanwhile is read and thrown
// away for a short while: closing with unread data would reset the
// connection, and the client could lose the answer before reading it.
asio::awaitable<void> answer_and_close(Connection c, Response res) {
  res.keep_alive(false);
  c->stream.expires_after(5s);
  co_await http::async_write(c->stream, res, use_tuple);
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.expires_after(2s);
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < kMaxBody;) {
    auto [ec, n] = co_await c->stream.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    drained += n;
  }
}

// The time a connection is given for its next read or write. Until it has
// shown the token it keeps the one deadline it got when it was accepted, so
// refused requests, however many, never buy it more time.
void arm(const BridgeServer& s, BridgeConnection& c) {
  if (c.authenticated)
    c.stream.expires_after(s.limits.idle_timeout);
  else
    c.stream.expires_at(c.deadline);
}

Response too_large(unsigned version) {
  return wire_response(version, false, host::wire_error(413, "请求体超过 8 MiB"));
}

void log_request(const Request& head, unsigned status) {
  // The whole target: the token never travels in it, and a test reads these
  // lines to make sure of that.
  spdlog::debug("{} {} {}", std::string_view(head.method_string()), std::string_view(head.target()),
                status);
}

asio::awaitable<void> session(Server s, Connection c) {
  beast::flat_buffer buffer;
  while (!c->closed && !s->stopping) {
    http::request_parser<http::string_body> parser;
    // The size a body announces is judged after the head has passed the
    // checks, so a refused request gets the same refusal whatever it announces.
    parser.body_limit(boost::none);
    arm(*s, *c);
    auto [ec, n] = co_await http::async_read_header(c->stream, buffer, parser, use_tuple);
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted)
        spdlog::debug("connection ends: {}", ec.message());
      break;
    }
    bool body_pending = !parser.is_done();
    HeadCheck check = check_head(*s, parser.get(), body_pending);
    if (check.authorised) c->authenticated = true;
    std::optional<Response> early = std::move(check.refusal);
    // Only the token holder's bodies are read; a page request that came with
    // one is answered without it, and the connection ends after.
    if (!early && check.authorised && body_pending) {
      if (auto length = parser.content_length(); length && *length > kMaxBody) {
        early = too_large(parser.get().version());
      } else {
        parser.body_limit(kMaxBody);
        arm(*s, *c);
        auto [read, m] = co_await http::async_read(c->stream, buffer, parser, use_tuple);
        if (read == http::error::body_limit) {
          early = too_large(parser.get().version());
        } else if (read) {
          spdlog::debug("connection ends in a body: {}", read.message());
          break;
        } else {
          body_pending = false;
        }
      }
    }
    Handled handled;
    if (early) {
      handled.response = std::move(*early);
      log_request(parser.get(), handled.response.result_int());
    } else {
      auto shared = std::make_shared<const Request>(parser.release());
      try {
        handled = co_await handle(s, c, shared);
      } catch (const std::exception& e) {
        spdlog::error("http bridge request failed: {}", e.what());
        handled = {error_response(*shared, http::status::internal_server_error, "内部错误")};
      }
      log_request(*shared, handled.events ? 200 : handled.response.result_int());
      if (handled.events) {
        co_await stream_events(s, c, shared->version());
        break;
      }
    }
    if (body_pending) {
      co_await answer_and_close(c, std::move(handled.response));
      break;
    }
    bool keep_alive = handled.response.keep_alive();
    arm(*s, *c);
    auto [written, m] = co_await http::async_write(c->stream, handled.response, use_tuple);
    if (written || !keep_alive) break;
  }
  std::erase(s->connections, c);
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
}

asio::awaitable<void> accept_loop(Server s) {
  for (;;) {
    auto [ec, socket] = co_await s->acceptor.async_accept(use_tuple);
    if (s->stopping) break;
    if (ec) {
      spdlog::error("http bridge accept failed: {}", ec.message());
      // Out of descriptors: a connection without the token gives up its own,
      // so the token holder can still get in.
      if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) &&
          drop_oldest_unauthenticated(*s))
        continue;
      // Otherwise the failure would spin this loop.
      asio::steady_timer pause(s->acceptor.get_executor(), 100ms);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto c = std::make_shared<BridgeConnection>(std::move(socket));
    c->deadline = std::chrono::steady_clock::now() + s->limits.unauthenticated_life;
    admit(*s, c);
    asio::co_spawn(s->acceptor.get_executor(), session(s, c), log_failure("session"));
  }
}

}  // namespace

std::expected<std::unique_ptr<Bridge>, std::string> open_bridge(unsigned short port,
                                                                BridgeLimits limits) {
  auto token = fresh_token();
  if (!token) return std::unexpected(token.error());
  auto bridge = std::make_unique<Bridge>();
  auto server = std::make_shared<BridgeServer>(bridge->ui);

  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  server->acceptor.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) server->port = server->acceptor.local_endpoint(ec).port();
  if (ec)
    return std::unexpected("无法监听 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

  std::string port_text = std::to_string(server->port);
  server->token = *token;
  server->limits = limits;
  server->policy = content_security_policy("http://127.0.0.1:" + port_text);
  server->hosts = {"127.0.0.1:" + port_text, "localhost:" + port_text};
  server->origins = {"http://127.0.0.1:" + port_text, "http://localhost:" + port_text};

  bridge->gate = std::make_shared<UiGate>();
  bridge->gate->io = &bridge->ui;
  bridge->port = server->port;
  bridge->token = std::move(*token);
  bridge->server = server;
  return bridge;
}

Shell bridge_shell(Bridge& bridge) {
  auto post = [gate = bridge.gate](std::function<void()> job) {
    std::lock_guard lock(gate->mutex);
    if (gate->io) asio::post(*gate->io, std::move(job));
  };
  Shell shell;
  shell.post_to_ui = post;
  shell.emit = [weak = std::weak_ptr<BridgeServer>(bridge.server)](std::string_view name,
                                                                   const Json& payload) {
    if (auto s = weak.lock()) broadcast(s, name, payload);
  };
  shell.open_uri = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kUnsupported));
  };
  shell.open_path = shell.open_uri;
  shell.reveal = shell.open_uri;
  shell.pick_folder = [post](auto done) {
    post([done = std::move(done)] { done(std::unexpected(std::string(kUnsupported))); });
  };
  return shell;
}

void attach_bridge(Bridge& bridge, App& app) {
  bridge.server->app = &app;
  asio::co_spawn(bridge.ui, accept_loop(bridge.server), log_failure("accept loop"));
}

std::expected<std::unique_ptr<Bridge>, std::string> start_bridge(Runtime& runtime,
                                                                 unsigned short port,
                                                                 BridgeLimits limits) {
  auto bridge = open_bridge(port, limits);
  if (!bridge) return bridge;
  Bridge& opened = **bridge;
  opened.app = make_app(bridge_shell(opened), runtime, data_dir());
  attach_bridge(opened, opened.app);
  return bridge;
}

void run_bridge(Bridge& bridge) {
  for (;;) {
    try {
      bridge.ui.run();
      break;
    } catch (const std::exception& e) {
      spdlog::error("http bridge loop: {}", e.what());
    }
  }
  // Answers that arrive from now on have no connection left to go to.
  std::lock_guard lock(bridge.gate->mutex);
  bridge.gate->io = nullptr;
}

void stop_bridge(Bridge& bridge) {
  asio::post(bridge.ui, [server = bridge.server] { shutdown(*server); });
}

int serve(Runtime& runtime, const ServeOptions& options) {
  // The stop signals belong to the bridge's loop, so they go before it.
  struct Served {
    std::unique_ptr<Bridge> bridge;
    std::optional<asio::signal_set> signals;
  };
  return host::run(runtime, [&]() -> std::expected<host::Engine, std::string> {
    auto opened = open_bridge(options.port);
    if (!opened) return std::unexpected(opened.error());
    auto served = std::make_shared<Served>(std::move(*opened));
    Bridge& bridge = *served->bridge;
    served->signals.emplace(bridge.ui, SIGINT, SIGTERM);
    served->signals->async_wait([&bridge](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      spdlog::info("signal {}: stopping", signal);
      stop_bridge(bridge);
    });
    host::Engine engine;
    engine.shell = bridge_shell(bridge);
    engine.attach = [served, on_ready = options.on_ready](App& app) {
      attach_bridge(*served->bridge, app);
      if (on_ready) on_ready(served->bridge->port, served->bridge->token);
    };
    engine.run = [served] { run_bridge(*served->bridge); };
    engine.quit = [served] { stop_bridge(*served->bridge); };
    return engine;
  });
}

}  // namespace tessaro::shell
