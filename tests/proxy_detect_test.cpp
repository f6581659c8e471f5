/*
 * Runs the proxy lookups against real child processes, sockets and environment variables. Shell
 * scripts in temporary folders play scutil and gsettings, and loopback listeners play running
 * proxy clients. The first tests call the lookup coroutines directly through run_coroutine; the
 * DetectProxy tests send the whole detect_proxy command and check its JSON list. PATH and the
 * proxy variables belong to the whole process, so a guard has to save them before a test changes
 * them. Tests that depend on fixed port numbers are skipped when the machine already uses those
 * ports.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "helpers.hpp"
#include "proxy.hpp"
#include "proxy_support.hpp"

namespace tessaro {
namespace {

using ::testing::Contains;

// A fake gsettings that answers the five queries like a GNOME desktop with a
// manual SOCKS proxy, and fails for anything else, as for a missing schema.
constexpr const char* kGnomeSocks = R"(case "$1 $2 $3" in
  "get org.gnome.system.proxy mode") echo "'manual'" ;;
  "get org.gnome.system.proxy.http host") echo "''" ;;
  "get org.gnome.system.proxy.http port") echo 0 ;;
  "get org.gnome.system.proxy.socks host") echo "'127.0.0.1'" ;;
  "get org.gnome.system.proxy.socks port") echo 1080 ;;
  *) echo "No such schema" >&2; exit 1 ;;
esac)";

// The raw string leaves \n as two characters for the shell's printf to turn into line breaks.
// Arguments other than a lone --proxy end the script with 2, so a wrong call shows up as a failing
// scutil.
constexpr const char* kScutilHttp = R"(test "$*" = "--proxy" || exit 2
printf '<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 7890\n  HTTPProxy : 127.0.0.1\n}\n')";

// PATH holds the fake tools only, so that neither the machine's own
// gsettings nor anything else is found.
struct OnlyFakeTools {
  // Declared first so that PATH is saved before the constructor body overwrites it. Members are
  // destroyed in reverse, so the folder goes first and PATH is restored last.
  test::EnvGuard guard{{"PATH"}};
  test::ToolFolder tools;
  OnlyFakeTools() { ::setenv("PATH", tools.path.c_str(), 1); }
};

TEST(SystemProxy, ScutilFirstAndGsettingsOnlyWhenScutilCannotStart) {
  struct Case {
    const char* what;
    // nullopt means the script is not put on PATH at all, so the tool cannot start. That differs
    // from a script that starts and exits with an error.
    std::optional<std::string> scutil, gsettings;
    std::optional<ProxyCandidate> expected;
  };
  const ProxyCandidate http{"http", "http://127.0.0.1:7890", "系统 HTTP 代理", "system"};
  const ProxyCandidate socks{"socks5", "socks5://127.0.0.1:1080", "系统 SOCKS 代理", "system"};
  const std::vector<Case> cases = {
      {"scutil answers", kScutilHttp, kGnomeSocks, http},
      {"no scutil: the desktop's settings", std::nullopt, kGnomeSocks, socks},
      {"scutil fails: no system proxy", std::string(kScutilHttp) + "\nexit 1", kGnomeSocks,
       std::nullopt},
      {"scutil without proxies: no fallback", "echo '<dictionary> {'; echo '}'", kGnomeSocks,
       std::nullopt},
      {"gsettings mode none", std::nullopt, "echo \"'none'\"", std::nullopt},
      {"neither tool", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so a script from the previous one cannot answer.
    OnlyFakeTools env;
    if (c.scutil) env.tools.add("scutil", *c.scutil);
    if (c.gsettings) env.tools.add("gsettings", *c.gsettings);
    EXPECT_EQ(test::run_coroutine(proxy::system_proxy()), c.expected) << c.what;
  }
}

TEST(SystemProxy, FindsOnlyExecutablesOnPath) {
  test::EnvGuard guard({"PATH"});
  test::ToolFolder first, second;
  test::write_text(first.path / "tool", "not executable");
  second.add("tool", "true");
  ::setenv("PATH", (":" + first.path.string() + "::" + second.path.string()).c_str(), 1);
  // PATH splits into an empty entry, first, another empty entry and second. The file in first has
  // the right name but is not executable, so the search must go on to second.
  EXPECT_EQ(find_on_path("tool"), second.path / "tool");
  EXPECT_EQ(find_on_path("missing"), std::nullopt);
}

TEST(PortOpen, ListeningRefusedAndSilentPorts) {
  // Port 0 lets the kernel pick a free port; port() reads the number back.
  test::Listener listening(0);
  ASSERT_TRUE(listening.ok());
  EXPECT_TRUE(test::run_coroutine(proxy::port_open(listening.port())));

  // Borrow a port number from the kernel and close its listener again, so that a connect there is
  // refused.
  std::uint16_t closed = 0;
  {
    test::Listener gone(0);
    ASSERT_TRUE(gone.ok());
    closed = gone.port();
  }
  EXPECT_FALSE(test::run_coroutine(proxy::port_open(closed)));

  // A listener whose queue is full drops new handshakes, so a connect neither
  // succeeds nor fails: only the time limit can end it.
  test::Listener full(0, 0);
  ASSERT_TRUE(full.ok());
  // These sockets stay open until port_open has been tried, because they are what keeps the queue
  // full.
  std::vector<int> fillers;
  bool silent = false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(full.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Linux still queues a connection at backlog 0, so the first connect typically succeeds and a
  // later one hangs. The loop stops at the first that hangs.
  for (int i = 0; i < 8 && !silent; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A connected socket becomes writable and a refused one reports an error; both wake poll. A
    // result of 0 therefore means 300 ms passed with no answer.
    pollfd wait{fd, POLLOUT, 0};
    silent = ::poll(&wait, 1, 300) == 0;
  }
  if (silent) {
    EXPECT_FALSE(test::run_coroutine(proxy::port_open(full.port())));
  }
  for (int fd : fillers) ::close(fd);
  // GTEST_SKIP returns from the test, so it has to follow the closing of the descriptors.
  if (!silent) GTEST_SKIP() << "this kernel answers every handshake on a full queue";
}

// The command as the page calls it, answered on a stand-in UI thread.
Json call_detect_proxy() {
  asio::io_context ui;
  // Keeps a run of ui from ending while its queue is empty and the answer has not been posted yet.
  auto ui_work = asio::make_work_guard(ui);
  Runtime runtime{2};
  Shell shell;
  // The job queue is captured by reference and App takes a pointer to runtime.io, so ui and
  // runtime are declared before app and outlive it.
  shell.post_to_ui = [&ui](std::function<void()> job) { asio::post(ui, std::move(job)); };
  App app{std::move(shell), nullptr, &runtime.io};
  auto outcome = test::call_on_ui(app, ui, command_table(), "detect_proxy", Json::object());
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
  return outcome ? *outcome : Json();
}

std::vector<std::uint16_t> open_fixed_ports() {
  std::vector<std::uint16_t> open;
  // Copying both lists into vectors gives the loop one element type, even if the lists differ in
  // length.
  for (const auto& list :
       {std::vector(proxy::local_http_ports.begin(), proxy::local_http_ports.end()),
        std::vector(proxy::local_socks_ports.begin(), proxy::local_socks_ports.end())})
    for (const auto& entry : list)
      if (test::run_coroutine(proxy::port_open(entry.port))) open.push_back(entry.port);
  return open;
}

TEST(DetectProxy, NothingAnywhereIsAnEmptyArray) {
  if (auto open = open_fixed_ports(); !open.empty())
    GTEST_SKIP() << "port " << open.front() << " is in use on this machine";
  OnlyFakeTools env;
  test::EnvGuard guard(test::kProxyVariables);
  test::unset_proxy_variables();
  EXPECT_EQ(call_detect_proxy(), Json::array());
}

struct EnvCase {
  const char* what;
  const char* name;
  const char* value;
  // Whether the variable should appear as an entry of its own, or be dropped because its url is
  // already listed.
  bool added;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.what;
}

class DetectProxyWithClients : public ::testing::TestWithParam<EnvCase> {};

TEST_P(DetectProxyWithClients, SystemFirstScanNextEnvLastWithoutDuplicates) {
  const EnvCase& env_case = GetParam();
  // Port 7890 is also what the fake scutil reports, so the scan meets a url that is already in the
  // list.
  test::Listener clash(7890), v2ray(10808);
  if (!clash.ok()) GTEST_SKIP() << "port 7890 is taken on this machine";
  if (!v2ray.ok()) GTEST_SKIP() << "port 10808 is taken on this machine";

  test::EnvGuard guard({"PATH"});
  test::ToolFolder tools;
  // This folder goes in front of the real PATH, so its scutil is found before any other.
  tools.add("scutil", kScutilHttp);
  ::setenv("PATH", (tools.path.string() + ":" + std::getenv("PATH")).c_str(), 1);
  test::EnvGuard proxies(test::kProxyVariables);
  test::unset_proxy_variables();
  ::setenv(env_case.name, env_case.value, 1);

  Json list = call_detect_proxy();
  ASSERT_TRUE(list.is_array());
  ASSERT_GE(list.size(), 2u);
  // The system entry stands for 7890; the scanned one with the same url is gone.
  EXPECT_EQ(list.front(), Json::parse(R"({"kind":"http","url":"http://127.0.0.1:7890",)"
                                      R"("label":"系统 HTTP 代理","source":"system"})"));
  std::vector<std::string> urls;
  for (const auto& c : list) urls.push_back(c["url"]);
  EXPECT_EQ(std::ranges::count(urls, "http://127.0.0.1:7890"), 1);
  // Sorting puts equal urls side by side, where adjacent_find sees them; the copy leaves urls in
  // list order.
  auto sorted = urls;
  std::ranges::sort(sorted);
  EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << list.dump();
  EXPECT_THAT(list, Contains(Json::parse(R"j({"kind":"socks5","url":"socks5://127.0.0.1:10808",)j"
                                         R"j("label":"V2Ray (SOCKS5)","source":"scan"})j")));
  // The first entry is the system's and the last may come from the environment, so only those
  // between must be scanned. Other clients on the machine may add entries here.
  for (std::size_t i = 1; i + 1 < list.size(); ++i) EXPECT_EQ(list[i]["source"], "scan") << i;

  Json env = {{"kind", "http"},
              {"url", env_case.value},
              {"label", std::string("环境变量 ") + env_case.name},
              {"source", "env"}};
  if (env_case.added) {
    EXPECT_EQ(list.back(), env);
  } else {
    // Together with the loop above, this shows that no entry at all came from the environment.
    EXPECT_NE(list.back()["source"], "env") << list.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Env, DetectProxyWithClients,
    ::testing::Values(EnvCase{"same as scanned", "ALL_PROXY", "socks5://127.0.0.1:10808", false},
                      EnvCase{"same as system", "https_proxy", "http://127.0.0.1:7890", false},
                      EnvCase{"elsewhere", "HTTP_PROXY", "http://proxy.example:3128", true}),
    [](const auto& info) {
      // Test names may not contain spaces: "same as system" becomes "same_as_system".
      std::string name = info.param.what;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

}  // namespace
}  // namespace tessaro
