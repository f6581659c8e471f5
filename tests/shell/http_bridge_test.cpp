// The loopback bridge over real HTTP: a bridge runs on a thread of its own, the
// way serve() runs it on the main thread, and the tests talk to it through
// sockets like a browser would.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/http_bridge.hpp"
#include "test_support.hpp"

namespace tessaro::shell {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Fields = std::vector<std::pair<std::string, std::string>>;
using Response = http::response<http::string_body>;

struct Running {
  test::TempHome home;
  Runtime runtime{1};
  std::unique_ptr<Bridge> bridge;
  std::jthread loop;

  explicit Running(BridgeLimits limits = {})
      : bridge(start_bridge(runtime, 0, limits).value()), loop([this] { run_bridge(*bridge); }) {}
  ~Running() {
    stop_bridge(*bridge);
    loop.join();
  }

  std::string port() const { return std::to_string(bridge->port); }
  std::pair<std::string, std::string> bearer() const {
    return {"Authorization", "Bearer " + bridge->token};
  }
  fs::path settings_file() const { return bridge->app.state->settings_path; }
};

tcp::socket connect(const Running& r) {
  // The client's sockets only make blocking calls, so nothing runs this loop;
  // it must merely outlive them.
  static asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), r.bridge->port});
  return socket;
}

// One request on an open connection. Host defaults to the bridge's own
// address; a field given in `fields` replaces it.
Response send(tcp::socket& socket, const Running& r, http::verb verb, const std::string& target,
              const Fields& fields, const std::string& body = "") {
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + r.port());
  for (const auto& [name, value] : fields) req.set(name, value);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  Response res;
  http::read(socket, buffer, res);
  return res;
}

Response fetch(const Running& r, http::verb verb, const std::string& target, const Fields& fields,
               const std::string& body = "") {
  auto socket = connect(r);
  return send(socket, r, verb, target, fields, body);
}

Json body_json(const Response& res) {
  return Json::parse(res.body(), nullptr, false);
}

// Blocks until the server has closed a connection on which the client sent
// nothing more, and says whether it did (rather than sending something).
bool closed_by_server(tcp::socket& socket) {
  std::array<char, 64> ignored;
  beast::error_code ec;
  socket.read_some(asio::buffer(ignored), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// One call on an open connection that says whether it was answered with 200.
bool call_succeeds(tcp::socket& socket, const Running& r) {
  try {
    return send(socket, r, http::verb::post, "/ipc/get_settings", {r.bearer()}).result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(Bridge, AnswersCommandsOnOneKeptAliveConnection) {
  Running r;
  auto socket = connect(r);
  for (int call = 0; call < 2; ++call) {
    auto res = send(socket, r, http::verb::post, "/ipc/get_settings", {r.bearer()});
    ASSERT_EQ(res.result_int(), 200) << res.body();
    EXPECT_EQ(res[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_TRUE(res.keep_alive());
    auto json = body_json(res);
    ASSERT_TRUE(json.is_object()) << res.body();
    EXPECT_EQ(json.begin().key(), "output_dir");
    EXPECT_EQ(json["output_dir"], r.bridge->app.state->settings.copy().output_dir);
  }
}

TEST(Bridge, RefusedCallsRunNothing) {
  Running r;
  std::string wrong = r.bridge->token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  auto settings = encode(r.bridge->app.state->settings.copy());
  settings["theme"] = "dark";
  std::string body = dump_compact(Json{{"settings", settings}});
  ASSERT_FALSE(fs::exists(r.settings_file()));

  struct Case {
    const char* what;
    Fields fields;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + wrong}}, 401},
      {"half the token", {{"Authorization", "Bearer " + r.bridge->token.substr(0, 16)}}, 401},
      {"wrong cookie", {{"Cookie", "tessaro_token=" + wrong}}, 401},
      {"foreign host", {{"Host", "evil.example:" + r.port()}, r.bearer()}, 403},
      {"foreign host without a token", {{"Host", "evil.example:" + r.port()}}, 403},
      {"loopback host on another port", {{"Host", "127.0.0.1:1"}, r.bearer()}, 403},
      {"foreign origin", {{"Origin", "http://evil.example"}, r.bearer()}, 403},
      {"opaque origin", {{"Origin", "null"}, r.bearer()}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = fetch(r, http::verb::post, "/ipc/save_settings", c.fields, body);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_TRUE(body_json(res)["error"].is_string()) << res.body();
    EXPECT_EQ(r.bridge->app.state->settings.copy().theme, "system");
    EXPECT_FALSE(fs::exists(r.settings_file()));
  }

  // The same call from the page's own origin does run: the refusals above
  // came from the checks, not from a broken request.
  auto res = fetch(
      r, http::verb::post, "/ipc/save_settings",
      {{"Host", "localhost:" + r.port()}, {"Origin", "http://localhost:" + r.port()}, r.bearer()},
      body);
  ASSERT_EQ(res.result_int(), 200) << res.body();
  EXPECT_EQ(res.body(), "null");
  EXPECT_EQ(r.bridge->app.state->settings.copy().theme, "dark");
  EXPECT_TRUE(fs::exists(r.settings_file()));
}

// The token travels only in the Authorization header: the page comes without
// it, no answer sets a cookie, and neither a cookie nor the old query exchange
// opens anything.
TEST(Bridge, NoCookieIsSetOrAccepted) {
  Running r;
  const std::string& token = r.bridge->token;
  struct Case {
    const char* what;
    http::verb verb;
    std::string target;
    Fields fields;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"the page without a token", http::verb::get, "/", {}, 200},
      {"the page with the token in the query", http::verb::get, "/?token=" + token, {}, 200},
      {"a call with the cookie alone",
       http::verb::post,
       "/ipc/get_settings",
       {{"Cookie", "theme=dark; tessaro_token=" + token}},
       401},
      {"the events with the cookie alone",
       http::verb::get,
       "/events",
       {{"Cookie", "tessaro_token=" + token}},
       401},
      {"a call with the token in the query",
       http::verb::post,
       "/ipc/get_settings?token=" + token,
       {},
       401},
      {"a call with the token", http::verb::post, "/ipc/get_settings", {r.bearer()}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = fetch(r, c.verb, c.target, c.fields);
    EXPECT_EQ(res.result_int(), c.status) << res.body();
    EXPECT_EQ(res.count(http::field::set_cookie), 0u);
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  }
}

// Whoever may not call us is answered from the head of the request alone:
// the client sends only the head and must still get its answer.
TEST(Bridge, RefusesBeforeReadingTheBody) {
  Running r;
  const std::string eight_mib = std::to_string(8 * 1024 * 1024);
  struct Case {
    const char* what;
    std::string fields;
    std::string length;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"foreign host", "Host: evil.example:" + r.port() + "\r\n", eight_mib, 403},
      {"foreign origin", "Host: 127.0.0.1:" + r.port() + "\r\nOrigin: http://evil.example\r\n",
       eight_mib, 403},
      {"no token", "Host: 127.0.0.1:" + r.port() + "\r\n", eight_mib, 401},
      {"a cookie instead of the token",
       "Host: 127.0.0.1:" + r.port() + "\r\nCookie: tessaro_token=" + r.bridge->token + "\r\n",
       eight_mib, 401},
      // The size is judged after the checks, so a stranger learns nothing
      // from announcing more.
      {"foreign host, over the limit", "Host: evil.example:" + r.port() + "\r\n",
       std::to_string(8 * 1024 * 1024 + 1), 403},
      {"the token, over the limit",
       "Host: 127.0.0.1:" + r.port() + "\r\nAuthorization: Bearer " + r.bridge->token + "\r\n",
       std::to_string(8 * 1024 * 1024 + 1), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto socket = connect(r);
    std::string head = "POST /ipc/save_settings HTTP/1.1\r\n" + c.fields +
                       "Content-Length: " + c.length + "\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    beast::flat_buffer buffer;
    Response res;
    http::read(socket, buffer, res);
    EXPECT_EQ(res.result_int(), c.status) << res.body();
    EXPECT_TRUE(body_json(res)["error"].is_string()) << res.body();
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    // The unread body would be taken for the next request, so the
    // connection ends with the answer.
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(closed_by_server(socket));
  }
}

// Under a descriptor limit that idle sockets alone would use up, the token
// holder still gets in: the oldest connections without the token make room.
TEST(Bridge, IdleConnectionsDoNotKeepOutTheTokenHolder) {
  Running r;
  constexpr std::size_t kIdle = 120;
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // Room for the test's own sockets and for fewer of the server's than it
  // would need to keep every idle socket open.
  rlimit lowered = before;
  lowered.rlim_cur = open_now + kIdle + 1 + BridgeLimits{}.max_unauthenticated + 8;
  ASSERT_LE(lowered.rlim_cur, before.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};

  std::vector<tcp::socket> idle;
  for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(connect(r));
  auto socket = connect(r);
  auto res = send(socket, r, http::verb::post, "/ipc/get_settings", {r.bearer()});
  EXPECT_EQ(res.result_int(), 200) << res.body();
  // The oldest went first.
  for (std::size_t i = 0; i < kIdle - BridgeLimits{}.max_unauthenticated; ++i)
    ASSERT_TRUE(closed_by_server(idle[i])) << "idle connection " << i;
  EXPECT_TRUE(call_succeeds(socket, r));
}

// Both caps, with small numbers: connections without the token are dropped
// oldest first; the token holder's connections are never dropped, and once
// they fill the whole allowance a newcomer without the token is turned away.
TEST(Bridge, CapsConnectionsDroppingTheOldestWithoutTheToken) {
  Running r(BridgeLimits{.max_connections = 4, .max_unauthenticated = 2});
  auto a = connect(r);
  ASSERT_TRUE(call_succeeds(a, r));
  auto u1 = connect(r);
  auto u2 = connect(r);
  auto u3 = connect(r);
  EXPECT_TRUE(closed_by_server(u1));

  // A newcomer is itself without the token until its request is read.
  auto b = connect(r);
  ASSERT_TRUE(call_succeeds(b, r));
  EXPECT_TRUE(closed_by_server(u2));
  auto c = connect(r);
  ASSERT_TRUE(call_succeeds(c, r));
  // Four in all: the fifth takes the place of the last one without the token.
  auto d = connect(r);
  ASSERT_TRUE(call_succeeds(d, r));
  EXPECT_TRUE(closed_by_server(u3));

  auto e = connect(r);
  EXPECT_TRUE(closed_by_server(e));
  for (auto* holder : {&a, &b, &c, &d}) EXPECT_TRUE(call_succeeds(*holder, r));
}

// A connection without the token keeps the life it got when it was accepted,
// however many refused requests it sends; the token holder's connection is
// renewed with every request.
TEST(Bridge, RefusedRequestsDoNotExtendAConnectionsLife) {
  constexpr auto kLife = std::chrono::milliseconds(300);
  Running r(BridgeLimits{.unauthenticated_life = kLife});
  auto holder = connect(r);
  ASSERT_TRUE(call_succeeds(holder, r));

  auto stranger = connect(r);
  auto started = std::chrono::steady_clock::now();
  bool ended = false;
  // The bound only ends a test that has already failed; the server is
  // expected to end the connection a moment after kLife.
  while (!ended && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    try {
      auto res = send(stranger, r, http::verb::post, "/ipc/get_settings", {});
      ASSERT_EQ(res.result_int(), 401);
      ASSERT_TRUE(res.keep_alive());
    } catch (const std::exception&) {
      ended = true;
    }
  }
  EXPECT_TRUE(ended);
  // Well past the stranger's life, the holder's connection still serves.
  EXPECT_TRUE(call_succeeds(holder, r));
}

TEST(Bridge, BadCallsAnswerWithAnError) {
  Running r;
  struct Case {
    const char* target;
    std::string body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/ipc/no_such_command", "{}", 404},
      {"/ipc/delete_history_item", "{}", 400},
      {"/ipc/delete_history_item", "{\"id\": 7}", 400},
      {"/ipc/get_settings", "{not json", 400},
      {"/ipc/get_settings", "[1, 2]", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    auto res = fetch(r, http::verb::post, c.target, {r.bearer()}, c.body);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res[http::field::content_type], "application/json; charset=utf-8");
    auto json = body_json(res);
    ASSERT_TRUE(json.is_object()) << res.body();
    ASSERT_TRUE(json["error"].is_string()) << res.body();
    EXPECT_FALSE(json["error"].get<std::string>().empty());
  }
}

// The wire's table of cases, which the window's test page (fixtures/
// window_page/app.js) runs against the window as well: both front ends must
// answer each call with the same status, content type and body.
TEST(Bridge, AnswersCallsInTheWireFormSharedWithTheWindow) {
  std::ifstream file(fs::path(TESSARO_TESTS_DIR) / "fixtures" / "window_page" / "wire_cases.json");
  Json cases = Json::parse(file, nullptr, false);
  ASSERT_TRUE(cases.is_array() && !cases.empty());
  Running r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c["what"].get<std::string>());
    auto res = fetch(r, http::verb::post, "/ipc/" + c["command"].get<std::string>(), {r.bearer()},
                     c["body"].get<std::string>());
    EXPECT_EQ(res.result_int(), c["status"].get<unsigned>());
    EXPECT_EQ(res[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(body_json(res), c["answer"]) << res.body();
  }
}

TEST(Bridge, ServesThePageWithItsSecurityPolicy) {
  Running r;
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  // The page holds no secret and comes without the token.
  for (const char* target : {"/", "/index.html"}) {
    SCOPED_TRACE(target);
    auto res = fetch(r, http::verb::get, target, {});
    ASSERT_EQ(res.result_int(), 200);
    EXPECT_EQ(res["Content-Security-Policy"],
              content_security_policy("http://127.0.0.1:" + r.port()));
    EXPECT_EQ(res[http::field::content_type], index->mime);
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(res.body(), index->body);
  }
  EXPECT_EQ(fetch(r, http::verb::get, "/no/such/file.js", {}).result_int(), 404);
  // The Host and Origin checks still stand before it.
  EXPECT_EQ(fetch(r, http::verb::get, "/", {{"Host", "evil.example:" + r.port()}}).result_int(),
            403);
  EXPECT_EQ(fetch(r, http::verb::get, "/", {{"Origin", "http://evil.example"}}).result_int(), 403);
}

// One event as a listener receives it.
struct Event {
  std::string name;
  Json payload;
};

// The events one message of the stream carries, in their order.
std::vector<Event> events_of(const std::string& message) {
  const std::string prefix = "event: batch\ndata: ";
  EXPECT_TRUE(message.starts_with(prefix) && message.ends_with("\n\n")) << message;
  std::vector<Event> events;
  for (auto& pair : Json::parse(message.substr(prefix.size())))
    events.push_back({pair.at(0).get<std::string>(), pair.at(1)});
  return events;
}

// An event stream as a client sees it: the response head, then messages that
// each end in an empty line and carry the events of one gathering as a list
// of [name, payload] pairs.
struct Listener {
  tcp::socket socket;
  std::string pending;
  std::deque<Event> unread;

  std::string head() {
    auto end = asio::read_until(socket, asio::dynamic_buffer(pending), "\r\n\r\n");
    std::string text = pending.substr(0, end);
    pending.erase(0, end);
    return text;
  }
  // The next message as sent, skipping keep-alive comments; empty at the end
  // of the stream.
  std::string next_message() {
    for (;;) {
      beast::error_code ec;
      auto end = asio::read_until(socket, asio::dynamic_buffer(pending), "\n\n", ec);
      if (ec) return "";
      std::string block = pending.substr(0, end);
      pending.erase(0, end);
      if (!block.starts_with(":")) return block;
    }
  }
  // The next event, taken out of its message; nothing at the end of the stream.
  std::optional<Event> next_event() {
    while (unread.empty()) {
      std::string message = next_message();
      if (message.empty()) return std::nullopt;
      std::ranges::move(events_of(message), std::back_inserter(unread));
    }
    Event event = std::move(unread.front());
    unread.pop_front();
    return event;
  }
};

Listener listen(const Running& r) {
  Listener l{connect(r), {}};
  std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + r.port() +
                        "\r\nAuthorization: Bearer " + r.bridge->token + "\r\n\r\n";
  asio::write(l.socket, asio::buffer(request));
  return l;
}

TEST(Bridge, AnEventReachesEveryListener) {
  Running r;
  Listener first = listen(r);
  Listener second = listen(r);
  for (auto* l : {&first, &second}) {
    auto head = l->head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos) << head;
  }

  // A lone event goes out without waiting for company, as a list of one.
  ProgressUpdate update{.task_id = "t-1", .percent = 42.5, .status = TaskStatus::running};
  r.bridge->app.state->emit("download://progress", encode(update));
  std::string expected =
      "event: batch\ndata: [[\"download://progress\"," + dump_compact(encode(update)) + "]]\n\n";
  EXPECT_EQ(first.next_message(), expected);
  EXPECT_EQ(second.next_message(), expected);

  // Stopping closes the streams instead of leaving the listeners waiting.
  stop_bridge(*r.bridge);
  EXPECT_EQ(first.next_message(), "");
  EXPECT_EQ(second.next_message(), "");
}

// Events raised together, as the progress of many downloads is, reach a
// listener as one message that keeps their order; what is raised after that
// message has gone out comes in a message of its own.
TEST(Bridge, EventsRaisedTogetherGoOutAsOneMessageInOrder) {
  Running r;
  Listener l = listen(r);
  l.head();
  Shell shell = r.bridge->app.shell;
  // Raised in one turn of the bridge's loop, so none can go out before the last.
  auto burst = [shell](int from, int count) {
    shell.post_to_ui([shell, from, count] {
      for (int i = from; i < from + count; ++i)
        shell.emit(i % 2 ? "install://progress" : "download://progress", Json{{"n", i}});
    });
  };
  burst(0, 100);
  std::string first = l.next_message();
  burst(100, 3);
  std::string second = l.next_message();
  for (const auto& [message, from, count] :
       {std::tuple{first, 0, 100}, std::tuple{second, 100, 3}}) {
    auto events = events_of(message);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(count)) << message;
    for (int i = from; i < from + count; ++i) {
      const Event& event = events[i - from];
      EXPECT_EQ(event.name, i % 2 ? "install://progress" : "download://progress");
      EXPECT_EQ(event.payload, (Json{{"n", i}}));
    }
  }
}

// The "n" of each event a listener receives next, in order, found without
// parsing the padding around it: under the thread checker, parsing tens of
// megabytes of it would take most of the test's time.
struct Marks {
  Listener& listener;
  std::deque<long> unread;

  std::optional<long> next() {
    static const std::string key = "{\"n\":";
    while (unread.empty()) {
      std::string message = listener.next_message();
      if (message.empty()) return std::nullopt;
      EXPECT_TRUE(message.starts_with("event: batch\ndata: [[")) << message.substr(0, 80);
      for (auto at = message.find(key); at != std::string::npos; at = message.find(key, at + 1)) {
        long n = -1;
        std::from_chars(message.data() + at + key.size(), message.data() + message.size(), n);
        unread.push_back(n);
      }
    }
    long n = unread.front();
    unread.pop_front();
    return n;
  }
};

TEST(Bridge, SlowListenerIsCutOffWithoutHoldingUpOthers) {
  Running r;
  Listener fast = listen(r);
  Listener slow = listen(r);
  fast.head();
  slow.head();

  // Far more than the socket buffers of a listener that never reads can hold,
  // sent in rounds the fast listener takes in before the next one starts.
  const std::string pad(4000, 'x');
  Marks fast_marks{fast, {}}, slow_marks{slow, {}};
  constexpr int kRounds = 160;
  constexpr int kPerRound = 64;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i)
      r.bridge->app.state->emit("download://progress",
                                Json{{"n", round * kPerRound + i}, {"pad", pad}});
    for (int i = 0; i < kPerRound; ++i) {
      auto n = fast_marks.next();
      ASSERT_TRUE(n) << "fast listener cut off in round " << round;
      ASSERT_EQ(*n, round * kPerRound + i);
    }
  }

  // The slow listener gets what was already under way, then the end of the stream.
  const long final_n = kRounds * kPerRound - 1;
  bool got_final = false;
  while (auto n = slow_marks.next())
    if (*n == final_n) got_final = true;
  EXPECT_FALSE(got_final);
}

// Download jobs raise events on several threads at once while other pages
// come and go: every listener that stays hears every event once, each
// thread's events in the order they were raised, and the ones that hung up
// are dropped without harm, also while the bridge stops under the stream.
TEST(Bridge, ManyListenersComingAndGoingWhileEventsComeFromManyThreads) {
  Running r;
  constexpr int kStaying = 6, kThreads = 4, kEach = 60;
  std::vector<Listener> staying;
  for (int i = 0; i < kStaying; ++i) {
    staying.push_back(listen(r));
    staying.back().head();
  }
  std::atomic<bool> done{false};
  std::jthread churn([&] {
    while (!done) {
      Listener passing = listen(r);
      passing.head();
      passing.socket.close();
    }
  });
  {
    std::vector<std::jthread> emitters;
    for (int t = 0; t < kThreads; ++t)
      emitters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          r.bridge->app.state->emit("download://progress", Json{{"t", t}, {"i", i}});
      });
  }
  for (auto& l : staying) {
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
      auto event = l.next_event();
      ASSERT_TRUE(event) << "stream ended after " << n << " events";
      int t = event->payload["t"];
      EXPECT_EQ(event->payload["i"], next[t]++) << "thread " << t;
    }
  }
  done = true;
  churn.join();

  // Stopping while events are still being raised: the streams end, and the
  // events that come after the loop has gone are dropped.
  std::vector<std::jthread> late;
  for (int t = 0; t < kThreads; ++t)
    late.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        r.bridge->app.state->emit("download://progress", Json{{"late", i}});
    });
  stop_bridge(*r.bridge);
  for (auto& l : staying)
    while (l.next_event()) {
    }
}

}  // namespace
}  // namespace tessaro::shell
