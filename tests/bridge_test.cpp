// The loopback bridge over real HTTP: a bridge runs on a thread of its own, the
// way serve() runs it on the main thread, and the tests talk to it through
// sockets like a browser would.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

  Running() : bridge(start_bridge(runtime, 0).value()), loop([this] { run_bridge(*bridge); }) {}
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

TEST(Bridge, TokenExchangeMovesTheTokenIntoACookie) {
  Running r;
  const std::string& token = r.bridge->token;
  auto res = fetch(r, http::verb::get, "/?token=" + token, {});
  ASSERT_TRUE(res.result_int() == 302 || res.result_int() == 303) << res.result_int();
  EXPECT_EQ(res[http::field::location], "/");
  EXPECT_EQ(res[http::field::set_cookie],
            "tessaro_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  auto call = fetch(r, http::verb::post, "/ipc/get_settings",
                    {{"Cookie", "theme=dark; tessaro_token=" + token}});
  EXPECT_EQ(call.result_int(), 200) << call.body();
  auto page = fetch(r, http::verb::get, "/", {{"Cookie", "tessaro_token=" + token}});
  EXPECT_EQ(page.result_int(), 200);

  std::string wrong = token;
  wrong.front() = wrong.front() == 'a' ? 'b' : 'a';
  auto refused = fetch(r, http::verb::get, "/?token=" + wrong, {});
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(refused.count(http::field::set_cookie), 0u);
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

TEST(Bridge, RefusesABodyOverEightMebibytes) {
  Running r;
  auto socket = connect(r);
  // Only the head is sent: the answer must come without the body being read.
  std::string head = "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:" + r.port() +
                     "\r\nAuthorization: Bearer " + r.bridge->token +
                     "\r\nContent-Length: " + std::to_string(8 * 1024 * 1024 + 1) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  beast::flat_buffer buffer;
  Response res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 413);
  EXPECT_FALSE(res.keep_alive());
}

TEST(Bridge, ServesThePageWithItsSecurityPolicy) {
  Running r;
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  for (const char* target : {"/", "/index.html"}) {
    SCOPED_TRACE(target);
    auto res = fetch(r, http::verb::get, target, {r.bearer()});
    ASSERT_EQ(res.result_int(), 200);
    EXPECT_EQ(res["Content-Security-Policy"],
              content_security_policy("http://127.0.0.1:" + r.port()));
    EXPECT_EQ(res[http::field::content_type], index->mime);
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(res.body(), index->body);
  }
  EXPECT_EQ(fetch(r, http::verb::get, "/no/such/file.js", {r.bearer()}).result_int(), 404);
}

// An event stream as a client sees it: the response head, then blocks that
// each end in an empty line.
struct Listener {
  tcp::socket socket;
  std::string pending;

  std::string head() {
    auto end = asio::read_until(socket, asio::dynamic_buffer(pending), "\r\n\r\n");
    std::string text = pending.substr(0, end);
    pending.erase(0, end);
    return text;
  }
  // The next event block, skipping keep-alive comments; empty at the end of the stream.
  std::string next_event() {
    for (;;) {
      beast::error_code ec;
      auto end = asio::read_until(socket, asio::dynamic_buffer(pending), "\n\n", ec);
      if (ec) return "";
      std::string block = pending.substr(0, end);
      pending.erase(0, end);
      if (!block.starts_with(":")) return block;
    }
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
  }

  ProgressUpdate update{.task_id = "t-1", .percent = 42.5, .status = TaskStatus::running};
  r.bridge->app.state->emit("download://progress", encode(update));
  std::string expected =
      "event: download://progress\ndata: " + dump_compact(encode(update)) + "\n\n";
  EXPECT_EQ(first.next_event(), expected);
  EXPECT_EQ(second.next_event(), expected);

  // Stopping closes the streams instead of leaving the listeners waiting.
  stop_bridge(*r.bridge);
  EXPECT_EQ(first.next_event(), "");
  EXPECT_EQ(second.next_event(), "");
}

TEST(Bridge, SlowListenerIsCutOffWithoutHoldingUpOthers) {
  Running r;
  Listener fast = listen(r);
  Listener slow = listen(r);
  fast.head();
  slow.head();

  // Far more than the socket buffers of a listener that never reads can hold,
  // sent in rounds the fast listener takes in before the next one starts.
  const std::string pad(4000, 'x');
  constexpr int kRounds = 160;
  constexpr int kPerRound = 64;
  std::string last;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i)
      r.bridge->app.state->emit("download://progress",
                                Json{{"n", round * kPerRound + i}, {"pad", pad}});
    for (int i = 0; i < kPerRound; ++i) {
      last = fast.next_event();
      ASSERT_FALSE(last.empty()) << "fast listener cut off in round " << round;
    }
  }
  std::string final_mark = "\"n\":" + std::to_string(kRounds * kPerRound - 1) + ",";
  EXPECT_NE(last.find(final_mark), std::string::npos);

  // The slow listener gets what was already under way, then the end of the stream.
  std::string event;
  bool got_final = false;
  while (!got_final && !(event = slow.next_event()).empty())
    if (event.find(final_mark) != std::string::npos) got_final = true;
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
      std::string event = l.next_event();
      auto data = event.find("data: ");
      ASSERT_NE(data, std::string::npos) << "stream ended after " << n << " events";
      Json payload = Json::parse(event.substr(data + 6));
      int t = payload["t"];
      EXPECT_EQ(payload["i"], next[t]++) << "thread " << t;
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
    while (!l.next_event().empty()) {
    }
}

}  // namespace
}  // namespace tessaro::shell
