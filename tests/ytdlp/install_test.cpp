/*
 * Runs the yt-dlp install against a loopback release server and checks the file it leaves, the
 * progress it reports and the words it fails with. A test publishes a fake build with a sums file,
 * points the install at that folder through the environment, runs it to its end and then looks at
 * the target and its temporary neighbour. Because the address is read from the environment, it has
 * to be set before the install starts. Other tests run two installs at once, go through a proxy,
 * or call the install as a page command. The last test checks the parsing of the sums file alone,
 * without a server.
 */
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "media_fixture.hpp"
#include "test_support.hpp"
#include "ytdlp/release_fixture.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Asked of the code under test, so the published file has the name the install requests on
// whatever machine the tests run.
const std::string kAsset(ytdlp::asset_name());
// The payload that goes out at once when an install starts.
const std::string kStarted = R"({"downloaded":0,"percent":0.0,"total":0,"tool":"yt-dlp"})";

// A build that answers --version like the real one, padded past curl's
// 16 KiB read buffer so that the body always arrives in several chunks.
std::string fake_tool(const std::string& version) {
  // The script answers and exits before the padding, which consists of comments anyway. The text
  // depends only on the version, so a test can call this again to get the bytes it expects.
  std::string text = "#!/bin/sh\necho " + version + "\nexit 0\n";
  // Stops at the first line that reaches 40000 bytes. That is more than two full buffers of 16384,
  // so the body needs at least three reads.
  for (int i = 0; text.size() < 40000; ++i)
    text += "# padding " + std::to_string(i) + " keeps the download in several pieces\n";
  return text;
}

// What the sums file says of our build: its true hash, the hash of other bytes, nothing but its
// neighbours, or no sums file at all.
enum class Sums { right, wrong, no_entry, absent };

// Puts a build and its sums file into `folder` of the served release tree.
// The sums always list neighbours whose names start like ours, with our
// build's true hash, so that only an exact name match can pass.
void publish(const fs::path& root, const std::string& folder, const std::string& body, Sums sums) {
  // The build is served in every variant, so a failing install fails at the sums and not at the
  // download.
  write_text(root / folder / kAsset, body);
  const std::string right = test::sha256_hex(body);
  std::string text = right + "  " + kAsset + ".zip\n" + right + "  " + kAsset + "_aarch64\n" +
                     test::sha256_hex("other") + " *yt-dlp.exe\n";
  // Written with the star of binary mode and a Windows line end, so that a good install also
  // proves that both are accepted.
  if (sums == Sums::right) text += right + " *" + kAsset + "\r\n";
  if (sums == Sums::wrong) text += test::sha256_hex(body + "tampered") + "  " + kAsset + "\n";
  if (sums != Sums::absent) write_text(root / folder / "SHA2-256SUMS", text);
}

// Gives the keys in the order the object yields them. Comparing the whole list also catches a key
// too many, such as a "done" in the middle of a download.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

using test::Attempt;
using test::mode_of;

// Holds what one install needs: a home of its own, the served release folder and the environment.
// The target and its temporary file are worked out in SetUp from the code under test, so the tests
// watch the very paths the install uses.
struct Install : ::testing::Test {
  test::TempHome home;
  fs::path root = home.path / "release";
  fs::path target;
  fs::path temporary;
  std::optional<test::ReleaseServer> server;
  std::vector<std::unique_ptr<ScopedEnv>> env;

  void SetUp() override {
    fs::create_directories(root);
    server.emplace(root);
    // Loopback only: no proxy from the surroundings may step in between.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", test::tls_files().ca().string()));
    // Takes the variable under a ScopedEnv before release_at() overwrites it with a bare setenv.
    env.push_back(std::make_unique<ScopedEnv>("TESSARO_YTDLP_RELEASE_URL", std::nullopt));
    target = *ytdlp::install_target_path();
    temporary = target;
    // Appends to the file name itself; the / operator would instead name something inside a folder
    // called like the tool.
    temporary += ".tmp";
  }

  void release_at(const std::string& url) { ::setenv("TESSARO_YTDLP_RELEASE_URL", url.c_str(), 1); }

  // Waits for the install to finish, so once this returns the event list no longer changes and can
  // be read without the lock.
  Attempt install(std::optional<std::string> proxy = std::nullopt) {
    Attempt attempt;
    std::mutex mutex;
    attempt.result = test::run_coroutine(ytdlp::install_ytdlp(
        [&](const Json& payload) {
          std::lock_guard lock(mutex);
          attempt.events.push_back(payload);
        },
        std::move(proxy)));
    return attempt;
  }

  // Puts a recognisable tool at the target, so a failed install can be shown to have left it
  // alone.
  void install_old_tool() {
    write_text(target, "old tool\n");
    test::make_executable(target);
  }
};

TEST_F(Install, TargetIsThePrivateToolNextToItsTemporaryFile) {
  // The first check pins the path down in words. The second ties the install to the search: if the
  // two disagreed, an installed tool would not be found.
  EXPECT_EQ(target, home.path / ".tessaro" / "bin" / kAsset);
  EXPECT_EQ(target, ytdlp::private_tool_path());
}

TEST_F(Install, AnnouncedLengthGivesAnEventPerChunkThenTheFinalOne) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  const auto size = static_cast<std::uint64_t>(body.size());

  // Directly and behind the redirect the real service answers with.
  for (const char* folder : {"v1", "redirect/v1"}) {
    SCOPED_TRACE(folder);
    // Without this the second round could pass on the file the first one installed.
    fs::remove(target);
    release_at(server->url(folder));
    Attempt attempt = install();
    ASSERT_TRUE(attempt.result) << attempt.result.error();
    EXPECT_EQ(*attempt.result, target.string());
    EXPECT_EQ(read_text(target), body);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_FALSE(fs::exists(temporary));

    // The start at once, at least two chunks, then the end.
    ASSERT_GE(attempt.events.size(), 4u);
    EXPECT_EQ(dump_compact(attempt.events[0]), kStarted);
    std::uint64_t previous = 0;
    // Walks over the events between the first and the last; with the minimum of four these are
    // numbers 1 and 2.
    for (std::size_t i = 1; i + 1 < attempt.events.size(); ++i) {
      const Json& e = attempt.events[i];
      ASSERT_EQ(keys_of(e), (std::vector<std::string>{"downloaded", "percent", "total", "tool"}));
      EXPECT_EQ(e["tool"], "yt-dlp");
      const auto downloaded = e["downloaded"].get<std::uint64_t>();
      // Strictly more each time, so an event without new bytes would fail.
      EXPECT_GT(downloaded, previous);
      previous = downloaded;
      EXPECT_EQ(e["total"].get<std::uint64_t>(), size);
      // Computed in float and widened only for the comparison. The check is exact, so the same sum
      // done in double would differ in the last digits and fail.
      const float percent = static_cast<float>(downloaded) / static_cast<float>(size) * 100.0f;
      EXPECT_EQ(e["percent"].get<double>(), static_cast<double>(percent));
    }
    // The last chunk has already reported the full size, so the final event adds "done" and no
    // further bytes.
    EXPECT_EQ(previous, size);
    EXPECT_EQ(dump_compact(attempt.events.back()),
              R"({"done":true,"downloaded":)" + std::to_string(size) +
                  R"(,"percent":100.0,"total":)" + std::to_string(size) + R"(,"tool":"yt-dlp"})");
  }

  // The next status check finds the installed tool before any other.
  EXPECT_EQ(ytdlp::find_binary("yt-dlp", std::nullopt), target);
  // The status runs the installed file and reads its version, so this also proves that the script
  // arrived whole and executable.
  YtDlpStatus status = test::run_coroutine(ytdlp::check_status(std::nullopt, std::nullopt));
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.path, target.string());
  EXPECT_EQ(status.version, "2099.01.01");
}

// A chunked answer has no length, so no percentage can be worked out on the way. The final event
// still says 100.0 and the true byte count, but its total stays 0.
TEST_F(Install, WithoutAnnouncedLengthOnlyTheFinalEventIsSent) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  release_at(server->url("chunked/v1"));
  Attempt attempt = install();
  ASSERT_TRUE(attempt.result) << attempt.result.error();
  EXPECT_EQ(read_text(target), body);
  ASSERT_EQ(attempt.events.size(), 2u);
  EXPECT_EQ(dump_compact(attempt.events[0]), kStarted);
  EXPECT_EQ(dump_compact(attempt.events[1]), R"({"done":true,"downloaded":)" +
                                                 std::to_string(body.size()) +
                                                 R"(,"percent":100.0,"total":0,"tool":"yt-dlp"})");
}

TEST_F(Install, FailuresLeaveTheOldToolInPlace) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "bad", body, Sums::wrong);
  publish(root, "noentry", body, Sums::no_entry);
  publish(root, "nosums", body, Sums::absent);
  publish(root, "v1", body, Sums::right);
  struct Case {
    std::string path;
    // Runs just before the install. An empty function counts as false and is skipped, which is
    // what {} in the table stands for.
    std::function<void()> setup;
    std::string message;  // exact, or the start when `prefix_only`
    bool prefix_only;
    // Whether something is expected at the temporary path afterwards: a partial download, or the
    // folder that stood in the way.
    bool leaves_temporary;
  };
  // A download that fails its check is removed; one cut short is left for
  // the next run, which removes it before it starts afresh.
  const std::vector<Case> cases = {
      {"missing", {}, "下载 yt-dlp 失败（HTTP 404 Not Found）。请检查网络或代理。", false, false},
      // The reason phrase is filled in when the answer has none.
      {"noreason/v1",
       {},
       "下载 yt-dlp 失败（HTTP 404 Not Found）。请检查网络或代理。",
       false,
       false},
      {"bad", {}, "yt-dlp 校验失败: 校验和不匹配", false, false},
      {"noentry", {}, "yt-dlp 校验失败: SHA2-256SUMS 中没有 " + kAsset, false, false},
      {"nosums", {}, "yt-dlp 校验失败: 获取 SHA2-256SUMS 失败（HTTP 404 Not Found）", false, false},
      {"truncated/v1", {}, "下载中断: ", true, true},
      {"v1", [&] { fs::create_directories(temporary / "in-the-way"); },
       "写入文件失败: Is a directory", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Clears what the case before left, recursively because that may be a folder with something in
    // it. It has to come before the setup, which puts its own obstacle at the same path.
    fs::remove_all(temporary);
    install_old_tool();
    // The last case makes a folder there that is not empty, so it can be neither removed like a
    // plain file nor opened for writing, and the system's own "Is a directory" ends up in the
    // message.
    if (c.setup) c.setup();
    release_at(server->url(c.path));
    Attempt attempt = install();
    ASSERT_FALSE(attempt.result);
    if (c.prefix_only)
      EXPECT_THAT(attempt.result.error(), StartsWith(c.message));
    else
      EXPECT_EQ(attempt.result.error(), c.message);
    EXPECT_EQ(read_text(target), "old tool\n");
    // Checked both ways: a file left over where none belongs fails just as a missing one does.
    EXPECT_EQ(fs::exists(temporary), c.leaves_temporary);
    for (const auto& e : attempt.events) EXPECT_FALSE(e.contains("done")) << dump_compact(e);
  }
}

// Whatever sits at the temporary path when a run starts (a leftover of a run
// that was cut short, or a link someone planted there) is never written
// through: the run makes its own file, and a link's target stays untouched.
TEST_F(Install, WhatSitsAtTheTemporaryPathIsReplacedNeverFollowed) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  release_at(server->url("v1"));
  const fs::path victim = home.path / "victim";
  // Does not exist at any time. Creating a file through a dangling link would bring it into being,
  // which the check near the end of the loop would notice.
  const fs::path nowhere = home.path / "nowhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"leftover of a cut-short run", [&] { write_text(temporary, "half a too"); }},
      {"link to a file", [&] { fs::create_symlink(victim, temporary); }},
      {"link to nothing", [&] { fs::create_symlink(nowhere, temporary); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    write_text(victim, "precious\n");
    // Differs from the 0755 an installed tool gets, so a change of mode that went through the link
    // would show on the victim too.
    fs::permissions(victim, static_cast<fs::perms>(0644));
    // No install has run yet in the first round, so the folder for the planted file has to be made
    // here.
    fs::create_directories(temporary.parent_path());
    c.plant();
    Attempt attempt = install();
    ASSERT_TRUE(attempt.result) << attempt.result.error();
    EXPECT_EQ(read_text(target), body);
    // Looks at the entry itself without following it. If the planted link had merely been renamed
    // to the target, reading through it might look right, but this check would not.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(mode_of(target), 0755u);
    // A plain exists() follows links and would report a dangling one as absent; asking for the
    // link's own status finds it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(read_text(victim), "precious\n");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_FALSE(fs::exists(nowhere));
    // Clears the path even after a failed check, since creating the next link would throw if
    // something were still there.
    fs::remove(temporary);
  }
}

TEST_F(Install, RequestFailuresCarryCurlsOwnWords) {
  publish(root, "v1", fake_tool("2099.01.01"), Sums::right);
  // The wording after our own prefix belongs to curl and can differ between its versions, so each
  // case asks only for one telling word.
  struct Case {
    std::string url;
    bool trust_test_ca;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      // The test authority is unknown to the system store.
      {server->url("v1"), false, "certificate"},
      // Downloaded code only ever comes over TLS.
      {"http://127.0.0.1:" + std::to_string(server->port()) + "/v1", true, "http"},
      {"https://127.0.0.1:1/v1", true, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedEnv bundle("CURL_CA_BUNDLE", c.trust_test_ca
                                           ? std::optional(test::tls_files().ca().string())
                                           : std::nullopt);
    release_at(c.url);
    Attempt attempt = install();
    ASSERT_FALSE(attempt.result);
    EXPECT_THAT(attempt.result.error(), StartsWith("下载 yt-dlp 失败: "));
    EXPECT_THAT(attempt.result.error(), HasSubstr(c.mentions));
    // Just the start: a connection that was not made delivers no bytes to report.
    ASSERT_EQ(attempt.events.size(), 1u);
    EXPECT_EQ(dump_compact(attempt.events[0]), kStarted);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(Install, UnusableInstallFolderIsReported) {
  // A folder cannot be made below a plain file, so the install has to stop at this step. The
  // release itself is good, which rules out any other cause.
  write_text(home.path / ".tessaro", "a file where the folder belongs");
  publish(root, "v1", fake_tool("2099.01.01"), Sums::right);
  release_at(server->url("v1"));
  Attempt attempt = install();
  ASSERT_FALSE(attempt.result);
  EXPECT_THAT(attempt.result.error(), StartsWith("创建安装目录失败: "));
  // Longer than the prefix, so the system's reason has been added.
  EXPECT_GT(attempt.result.error().size(), std::string("创建安装目录失败: ").size());
}

// The second round finds a finished tool at the target and must replace it, and the status check
// must then report the newer version.
TEST_F(Install, SecondInstallReplacesTheFirst) {
  publish(root, "v1", fake_tool("2099.01.01"), Sums::right);
  publish(root, "v2", fake_tool("2099.01.02"), Sums::right);
  for (const char* folder : {"v1", "v2"}) {
    release_at(server->url(folder));
    Attempt attempt = install();
    ASSERT_TRUE(attempt.result) << attempt.result.error();
  }
  EXPECT_EQ(read_text(target), fake_tool("2099.01.02"));
  EXPECT_EQ(mode_of(target), 0755u);
  YtDlpStatus status = test::run_coroutine(ytdlp::check_status(std::nullopt, std::nullopt));
  EXPECT_EQ(status.version, "2099.01.02");
}

TEST_F(Install, TwoInstallsAtOnceBothSucceedWithAWholeFile) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  release_at(server->url("v1"));
  asio::io_context io;
  // Both are queued before anything runs the context, so neither can finish before the other
  // exists. They pass no progress callback, which the install has to accept.
  auto first = asio::co_spawn(io, ytdlp::install_ytdlp(nullptr), asio::use_future);
  auto second = asio::co_spawn(io, ytdlp::install_ytdlp(nullptr), asio::use_future);
  // A second thread on the same context lets the two installs really overlap instead of only
  // taking turns.
  std::jthread helper([&] { io.run(); });
  io.run();
  helper.join();
  // Both threads have returned, so the futures are ready and get() does not block; it would
  // rethrow an exception from the coroutine.
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Whichever install finished last, the file must be one complete build and not a mixture of the
  // two.
  EXPECT_EQ(read_text(target), body);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_FALSE(fs::exists(temporary));
}

// The settings' proxy carries the download: through a CONNECT tunnel with
// its credentials, and a refused proxy fails the install instead of being
// bypassed.
TEST_F(Install, DownloadGoesThroughTheSettingsProxy) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  release_at(server->url("v1"));
  test::AuthProxy proxy("tessaro", "s3cret", home.path / "proxy.log");

  // Tried first, while no tool is installed and the proxy's log is empty, so both checks below
  // speak for this attempt alone.
  Attempt refused = install(proxy.url("tessaro", "wrong"));
  ASSERT_FALSE(refused.result);
  EXPECT_THAT(refused.result.error(), StartsWith("下载 yt-dlp 失败: "));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(proxy.passed_on(), "");

  Attempt attempt = install(proxy.url("tessaro", "s3cret"));
  ASSERT_TRUE(attempt.result) << attempt.result.error();
  EXPECT_EQ(read_text(target), body);
  // One tunnel for the build, one for the sums (the client may also reuse it).
  EXPECT_THAT(proxy.passed_on(),
              StartsWith("CONNECT 127.0.0.1:" + std::to_string(server->port()) + "\n"));
}

// The command as the page calls it: the answer is the path, the progress
// arrives as "install://progress" events on the UI thread.
TEST_F(Install, CommandAnswersThePathAndSendsProgressEvents) {
  const std::string body = fake_tool("2099.01.01");
  publish(root, "v1", body, Sums::right);
  release_at(server->url("v1"));

  asio::io_context ui;
  // The loop would otherwise stop as soon as it had nothing queued, and events posted later by the
  // download would not be delivered.
  auto ui_work = asio::make_work_guard(ui);
  Runtime runtime{2};
  std::vector<std::pair<std::string, Json>> events;
  Shell shell;
  shell.post_to_ui = [&](std::function<void()> job) { asio::post(ui, std::move(job)); };
  // The name arrives as a view, so it is copied into a string before it is stored; the list is
  // read long after the call has ended.
  shell.emit = [&](std::string_view name, const Json& payload) {
    events.emplace_back(std::string(name), payload);
  };
  App app = make_app(std::move(shell), runtime, home.path / "data");

  // The command takes no arguments. The outcome is either the answer or an error with a message,
  // unlike the plain text error of the direct calls above.
  auto outcome = test::call_on_ui(app, ui, command_table(), "install_ytdlp", Json::object());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, Json(target.string()));
  ASSERT_FALSE(events.empty());
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "install://progress");
  EXPECT_EQ(dump_compact(events.front().second), kStarted);
  EXPECT_EQ(events.back().second["done"], true);
  EXPECT_EQ(events.back().second["downloaded"], body.size());
}

TEST(Checksums, EntryIsFoundByItsExactName) {
  const std::string a(64, 'a');
  // Valid hex with capitals, 64 digits long; the expected results have it in lower case.
  const std::string b = std::string(63, 'B') + "c";
  struct Case {
    std::string sums;
    std::string name;
    std::optional<std::string> expected;
  };
  // The name must match from its first to its last letter: ".zip" or "_aarch64" after it, or an
  // "x" before it, is another file. A longer neighbour listed first must not end the search. An
  // entry with 63 digits, or with a 'g' among them, counts as no entry even though its name is
  // right.
  const std::vector<Case> cases = {
      {a + "  yt-dlp_linux\n", "yt-dlp_linux", a},
      {a + " *yt-dlp_linux\r\n", "yt-dlp_linux", a},
      // Upper-case digests are the same digest.
      {b + "  yt-dlp_linux", "yt-dlp_linux", std::string(63, 'b') + "c"},
      {a + "  yt-dlp_linux.zip\n" + b + "  yt-dlp_linux\n", "yt-dlp_linux",
       std::string(63, 'b') + "c"},
      {a + "  yt-dlp_linux_aarch64\n", "yt-dlp_linux", std::nullopt},
      {a + "  yt-dlp_linux\n", "yt-dlp_linux_aarch64", std::nullopt},
      {a + "  xyt-dlp_linux\n", "yt-dlp_linux", std::nullopt},
      {std::string(63, 'a') + "  yt-dlp_linux\n", "yt-dlp_linux", std::nullopt},
      {std::string(63, 'a') + "g  yt-dlp_linux\n", "yt-dlp_linux", std::nullopt},
      {"", "yt-dlp_linux", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sums);
    EXPECT_EQ(ytdlp::checksum_for(c.sums, c.name), c.expected);
  }
}

}  // namespace
}  // namespace tessaro
