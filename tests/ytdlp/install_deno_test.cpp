// The deno install against the loopback release stand-in, with archives made
// here by libarchive's writer: one holding the real deno from npm's package,
// and the ways a release archive can be wrong.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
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

#if defined(__aarch64__)
// The name is fixed at compile time by the processor the tests are built for. publish() stores the
// archive under it, so it has to equal the name the install asks for, or every download here would
// end in a 404.
const std::string kArchive = "deno-aarch64-unknown-linux-gnu.zip";
#else
const std::string kArchive = "deno-x86_64-unknown-linux-gnu.zip";
#endif
// Built from kArchive at start-up, so it must stay below it: strings in one source file are
// initialised from top to bottom.
const std::string kSumName = kArchive + ".sha256sum";
// Compared as text with the compact dump, so the order of the keys and the number types count:
// percent is a floating value and prints as 0.0, while downloaded and total are integers and print
// as 0.
const std::string kDenoStarted = R"({"downloaded":0,"percent":0.0,"total":0,"tool":"deno"})";

// The real deno of npm's package. Without it the tests that need it fail on
// CI, where the page's packages are always installed, and skip elsewhere.
std::optional<fs::path> real_deno() {
  // The macro is a string literal set by the build, which is also why REQUIRE_REAL_DENO can join
  // it into its messages. A missing path gives false here rather than an exception.
  const fs::path path = TESSARO_DENO_BINARY;
  if (fs::is_regular_file(path)) return path;
  return std::nullopt;
}

// A macro and not a function because FAIL and GTEST_SKIP return from the function they stand in,
// and because `var` has to be declared in the test's own scope. FAIL returns first, so with CI set
// to exactly "true" the skip is not reached. Use it only in functions returning void.
#define REQUIRE_REAL_DENO(var)                                                       \
  const auto var = real_deno();                                                      \
  if (!var) {                                                                        \
    const char* ci = std::getenv("CI");                                              \
    if (ci && std::string_view(ci) == "true")                                        \
      FAIL() << "no deno at " TESSARO_DENO_BINARY " (npm ci in web/)";               \
    GTEST_SKIP() << "no deno at " TESSARO_DENO_BINARY " (npm ci in web/ brings it)"; \
  }

// The version npm's package names, which is the one its program reports.
std::string package_version(const fs::path& deno) {
  // Reads the package.json beside the program. A file without a version throws from at(), which
  // fails the test instead of comparing with an empty string.
  return Json::parse(read_text(deno.parent_path() / "package.json")).at("version");
}

// One member of an archive for make_zip. The cases fill it by position as {kind, name, body}, so
// the order of the fields matters. A directory's body is ignored.
struct Entry {
  enum Kind { file, symlink, directory } kind = file;
  std::string name;
  std::string body;  // the file's bytes, or a link's target
};

// A zip archive of the entries as they are written, names unchanged. Stored,
// not deflated: the real program is some 100 MB and only its bytes matter.
std::string make_zip(const std::vector<Entry>& entries) {
  // Builds the archive in memory through libarchive's streaming writer: options first, then open,
  // then one header and optional data per entry, then close. The names go in unchecked, which is
  // what lets the cases below write "../deno" or two entries of the same name.
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_set_options(writer, "zip:compression=store");
  // No padding after the archive's end, so a cut removes part of it.
  archive_write_set_bytes_in_last_block(writer, 1);
  // Has to outlive the writer, which holds its address as the callback's user data and still
  // appends to it during close.
  std::string out;
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        // Reporting the full size tells libarchive that the whole block was taken; a smaller
        // number would mean a partial write.
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0755);
    // The kind decides which fields the header needs. A file's size must be known before its
    // header is written, and a link carries its target in the header and has no data of its own.
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
        break;
      case Entry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.body.c_str());
        break;
      case Entry::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    // An empty file is complete with its header alone, so the "empty deno" case still gets an
    // entry, one of size 0.
    if (e.kind == Entry::file && !e.body.empty()) {
      EXPECT_EQ(archive_write_data(writer, e.body.data(), e.body.size()),
                static_cast<la_ssize_t>(e.body.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory through the callback, so `out` is a whole archive
  // only after this line.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// Every file and link below `folder`, as paths relative to it.
std::set<std::string> tree(const fs::path& folder) {
  // Folders are listed as well, so an empty one left behind also shows up. Only names are
  // collected: a file whose bytes changed gives the same set, which is why the tests read the
  // target's contents separately.
  std::set<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    found.insert(fs::relative(item.path(), folder).string());
  return found;
}

using test::Attempt;
using test::mode_of;

// The home is declared first because the paths below are built from it, and members are destroyed
// in reverse order, so the server goes before the folder it serves. The tests expect the install
// to write to .tessaro/bin under this temporary home.
struct DenoInstall : ::testing::Test {
  test::TempHome home;
  fs::path root = home.path / "release";
  fs::path bin = home.path / ".tessaro" / "bin";
  fs::path target = bin / "deno";
  // Optional so that it can be started in SetUp, after the folder it serves has been made.
  std::optional<test::ReleaseServer> server;
  std::vector<std::unique_ptr<ScopedEnv>> env;

  void SetUp() override {
    fs::create_directories(root);
    server.emplace(root);
    // With these unset, the only proxy that can play a part is the one a test passes in or puts
    // into the settings.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", test::tls_files().ca().string()));
    // release_at() changes this variable with a plain setenv and does not put it back, so it is
    // taken under a ScopedEnv here before any test sets it.
    env.push_back(std::make_unique<ScopedEnv>("TESSARO_DENO_RELEASE_URL", std::nullopt));
  }

  // Puts an archive and its sum file into `folder` of the served tree.
  void publish(const std::string& folder, const std::string& archive,
               std::optional<std::string> sum_text = std::nullopt) {
    // Without a sum_text the sum is the true one for the bytes given, even when those bytes are a
    // broken archive. Such an archive therefore passes the checksum and has to be refused for what
    // it contains.
    write_text(root / folder / kArchive, archive);
    write_text(root / folder / kSumName,
               sum_text ? *sum_text : test::sha256_hex(archive) + "  " + kArchive + "\n");
  }

  // The install finds its release address in the environment, so call this before install(). The
  // last argument makes a second call replace the first one's address.
  void release_at(const std::string& url) { ::setenv("TESSARO_DENO_RELEASE_URL", url.c_str(), 1); }

  // Runs one install to its end and collects the result with every progress payload. The callback
  // refers to locals of this function, which is sound because run_coroutine returns only with the
  // coroutine's result.
  Attempt install(std::optional<std::string> proxy = std::nullopt) {
    Attempt attempt;
    std::mutex mutex;
    attempt.result = test::run_coroutine(ytdlp::install_deno(
        [&](const Json& payload) {
          // The progress callback may run on another thread than the one waiting here, so the list
          // is filled under a lock.
          std::lock_guard lock(mutex);
          attempt.events.push_back(payload);
        },
        std::move(proxy)));
    return attempt;
  }
};

// Goes the whole way with the real program: publish, install over an older file, then let the
// runtime search start what was installed and ask its version.
TEST_F(DenoInstall, RealReleaseArchiveInstallsARuntimeTheSearchFindsFirst) {
  REQUIRE_REAL_DENO(deno);
  const std::string program = read_text(*deno);
  const std::string archive = make_zip({{Entry::file, "deno", program}});
  publish("v2", archive);
  release_at(server->url("v2"));
  // An older deno is replaced.
  fs::create_directories(bin);
  // The old file has other bytes, so the comparison after the install proves that it was replaced
  // and not just kept.
  write_text(target, "old deno\n");
  test::make_executable(target);

  Attempt attempt = install();
  ASSERT_TRUE(attempt.result) << attempt.result.error();
  EXPECT_EQ(*attempt.result, target.string());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two programs of some 100 MB
  // each.
  EXPECT_TRUE(read_text(target) == program);
  EXPECT_EQ(mode_of(target), 0755u);
  // An exact set: an unpacked leftover or a temporary file beside the program would fail here.
  EXPECT_EQ(tree(bin), std::set<std::string>{"deno"});

  // The start, at least one progress report and the end.
  ASSERT_GE(attempt.events.size(), 3u);
  EXPECT_EQ(dump_compact(attempt.events.front()), kDenoStarted);
  for (const auto& e : attempt.events) EXPECT_EQ(e["tool"], "deno") << dump_compact(e);
  // Progress counts the bytes of the archive that is downloaded, not those of the program unpacked
  // from it.
  const std::string size = std::to_string(archive.size());
  EXPECT_EQ(dump_compact(attempt.events.back()), R"({"done":true,"downloaded":)" + size +
                                                     R"(,"percent":100.0,"total":)" + size +
                                                     R"(,"tool":"deno"})");

  // The runtime search takes the private deno before anything on the PATH,
  // and reads its real version, which is new enough for yt-dlp.
  ScopedEnv path("PATH", deno->parent_path().string() + ":/usr/bin:/bin");
  auto found = test::run_coroutine(ytdlp::find_js_runtime());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "deno");
  // The same program also lies on the PATH set above, with the same name and version, so the path
  // alone shows which of the two was taken.
  EXPECT_EQ(found->path, target.string());
  EXPECT_EQ(found->version, package_version(*deno));
  EXPECT_TRUE(ytdlp::runtime_new_enough("deno", found->version));
}

// Nothing has been installed into this test's fresh home, so the search has no private deno to
// prefer and falls through to the PATH.
TEST_F(DenoInstall, RealDenoOnThePathIsFoundWithItsVersion) {
  REQUIRE_REAL_DENO(deno);
  ScopedEnv path("PATH", deno->parent_path().string() + ":/usr/bin:/bin");
  auto found = test::run_coroutine(ytdlp::find_js_runtime());
  ASSERT_TRUE(found);
  // The fields stand in the order name, version, path.
  EXPECT_EQ(*found, (JsRuntime{"deno", package_version(*deno), deno->string()}));
  EXPECT_TRUE(ytdlp::runtime_new_enough("deno", found->version));
  // yt-dlp takes the runtime as "name:path", so it is told the exact program that the search
  // found.
  EXPECT_EQ(ytdlp::js_runtime_args("2026.12.01", found),
            (std::vector<std::string>{"--js-runtimes", "deno:" + deno->string()}));
}

// Every failure says what went wrong, leaves the older deno as it was, leaves
// no temporary file, and writes nothing anywhere else.
TEST_F(DenoInstall, BadReleasesFailAndChangeNothing) {
  // A small script is enough as the program here, since no case gets as far as installing it.
  const std::string program = "#!/bin/sh\necho 'deno 2.9.6 (stable, release, test)'\n";
  const std::string good = make_zip({{Entry::file, "deno", program}});
  const std::string bad = "deno 安装包无效: ";
  struct Case {
    std::string name;
    std::string archive;
    // Left out for most cases on purpose: the checksum then matches, and the failure must come
    // from the archive itself. A cut archive, for example, is hashed after the cut.
    std::optional<std::string> sum_text;  // the archive's true sum when not given
    std::string message;                  // exact, or the start when `prefix_only`
    // Set where the message ends in a reason worded elsewhere, such as a detail from the transfer
    // or the unpacking, so that only our own opening words are pinned down.
    bool prefix_only = false;
    // A path prefix of the release stand-in ("truncated"), or a folder that
    // does not exist ("missing").
    std::string folder = "";
  };
  // The first four cases break the sum file; the large one has 64 digits and 5000 spaces, 5064
  // bytes in total. The rest but the last two have a matching sum and a bad archive. Where the
  // climbing name or the second deno follows a good deno, the install must look past the first
  // match before it replaces anything. The last two fail during the download.
  const std::vector<Case> cases = {
      {"checksum mismatch", good, test::sha256_hex(good + "x") + "  " + kArchive + "\n",
       "deno 校验失败: 校验和不匹配"},
      {"sum of another file", good, test::sha256_hex(good) + "  deno-other.zip\n",
       "deno 校验失败: " + kSumName + " 格式无效"},
      {"sum file that is no sum", good, "Not Found\n", "deno 校验失败: " + kSumName + " 格式无效"},
      {"sum file too large", good, test::sha256_hex(good) + std::string(5000, ' '),
       "deno 校验失败: " + kSumName + " 过大"},
      {"archive cut in the program", good.substr(0, 40), std::nullopt, bad, true},
      {"archive cut in half", good.substr(0, good.size() / 2), std::nullopt, bad, true},
      {"archive without its last byte", good.substr(0, good.size() - 1), std::nullopt, bad, true},
      {"empty archive", "", std::nullopt, bad, true},
      {"archive without deno", make_zip({{Entry::file, "README.md", "hello"}}), std::nullopt,
       bad + "其中没有 deno"},
      {"deno in a folder only", make_zip({{Entry::file, "bin/deno", program}}), std::nullopt,
       bad + "其中没有 deno"},
      {"name that climbs out", make_zip({{Entry::file, "../deno", program}}), std::nullopt,
       bad + "条目名称不安全"},
      {"name that climbs out after deno",
       make_zip({{Entry::file, "deno", program}, {Entry::file, "x/../../../deno", program}}),
       std::nullopt, bad + "条目名称不安全"},
      {"absolute name", make_zip({{Entry::file, "/tmp/tessaro-abs/deno", program}}), std::nullopt,
       bad + "条目名称不安全"},
      {"symlink entry", make_zip({{Entry::symlink, "deno", "/bin/sh"}}), std::nullopt,
       bad + "包含链接条目"},
      {"deno as a folder", make_zip({{Entry::directory, "deno", ""}}), std::nullopt,
       bad + "其中没有 deno"},
      {"empty deno", make_zip({{Entry::file, "deno", ""}}), std::nullopt, bad + "deno 为空"},
      {"two denos", make_zip({{Entry::file, "deno", program}, {Entry::file, "deno", program}}),
       std::nullopt, bad + "包含多个 deno"},
      {"archive missing", "", std::nullopt,
       "下载 deno 失败（HTTP 404 Not Found）。请检查网络或代理。", false, "missing"},
      {"transfer cut short", good, std::nullopt, "下载中断: ", true, "truncated"},
  };
  fs::create_directories(bin);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so nothing published for an earlier one can be served to
    // a later one.
    const std::string folder = "case" + std::to_string(i);
    publish(folder, c.archive, c.sum_text);
    // The prefix goes only into the address, not into the folder on disk: the last case is stored
    // in "case18" and requested as "truncated/case18".
    release_at(server->url(c.folder.empty() ? folder : c.folder + "/" + folder));
    // Written anew for each case, so that damage done in one does not carry over into the next.
    write_text(target, "old deno\n");
    test::make_executable(target);
    // Taken after publishing and after placing the old deno, so any difference later comes from
    // the install alone.
    const auto before = tree(home.path);

    Attempt attempt = install();
    ASSERT_FALSE(attempt.result);
    if (c.prefix_only) {
      EXPECT_THAT(attempt.result.error(), StartsWith(c.message));
      // The prefix alone is not enough; some reason has to follow it.
      EXPECT_GT(attempt.result.error().size(), c.message.size());
    } else {
      EXPECT_EQ(attempt.result.error(), c.message);
    }
    EXPECT_EQ(read_text(target), "old deno\n");
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(tree(bin), std::set<std::string>{"deno"});
    // Covers the whole home, including the places a name such as "../deno" would lead to from the
    // bin folder.
    EXPECT_EQ(tree(home.path), before);
    // An absolute name would land outside the home, where the comparison of the two trees cannot
    // see it.
    EXPECT_FALSE(fs::exists("/tmp/tessaro-abs"));
    ASSERT_FALSE(attempt.events.empty());
    EXPECT_EQ(dump_compact(attempt.events.front()), kDenoStarted);
    // The start is announced even for an install that fails, but "done" must not be, since it
    // reports a finished install.
    for (const auto& e : attempt.events) EXPECT_FALSE(e.contains("done")) << dump_compact(e);
  }
}

// The settings' proxy carries the archive and its sum; a proxy that refuses
// fails the install rather than being gone around.
TEST_F(DenoInstall, DownloadGoesThroughTheSettingsProxy) {
  const std::string program = "#!/bin/sh\necho 'deno 2.9.6 (stable, release, test)'\n";
  publish("v2", make_zip({{Entry::file, "deno", program}}));
  release_at(server->url("v2"));
  test::AuthProxy proxy("tessaro", "s3cret", home.path / "proxy.log");

  // The refused attempt comes first: the missing target and the empty proxy log below mean
  // something only while no install has succeeded.
  Attempt refused = install(proxy.url("tessaro", "wrong"));
  ASSERT_FALSE(refused.result);
  EXPECT_THAT(refused.result.error(), StartsWith("下载 deno 失败: "));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(proxy.passed_on(), "");

  Attempt attempt = install(proxy.url("tessaro", "s3cret"));
  ASSERT_TRUE(attempt.result) << attempt.result.error();
  EXPECT_EQ(read_text(target), program);
  // Only the start of the log is compared, because the number of tunnels depends on whether the
  // client reuses a connection.
  EXPECT_THAT(proxy.passed_on(),
              StartsWith("CONNECT 127.0.0.1:" + std::to_string(server->port()) + "\n"));
}

// The command as the page calls it: the settings' proxy carries the
// download, the answer is the path, and the progress arrives as
// "install://progress" events naming deno, the first at percent 0.
TEST_F(DenoInstall, CommandUsesTheSettingsProxyAndSendsProgressEvents) {
  // Unlike the test above, no proxy is handed to the install here. The command gets an empty
  // argument object, so the proxy can reach the download only by way of the settings.
  const std::string program = "#!/bin/sh\necho 'deno 2.9.6 (stable, release, test)'\n";
  publish("v2", make_zip({{Entry::file, "deno", program}}));
  release_at(server->url("v2"));
  test::AuthProxy proxy("tessaro", "s3cret", home.path / "proxy.log");

  asio::io_context ui;
  // Keeps the UI loop from running out of work and stopping while the download goes on elsewhere.
  auto ui_work = asio::make_work_guard(ui);
  Runtime runtime{2};
  // Filled without a lock, so emit has to be called on the thread that runs `ui`.
  std::vector<std::pair<std::string, Json>> events;
  Shell shell;
  shell.post_to_ui = [&](std::function<void()> job) { asio::post(ui, std::move(job)); };
  shell.emit = [&](std::string_view name, const Json& payload) {
    events.emplace_back(std::string(name), payload);
  };
  // Both callbacks must be set before this line, as the shell is moved into the app. They refer to
  // `ui` and `events`, which are declared earlier and so outlive the app.
  App app = make_app(std::move(shell), runtime, home.path / "data");
  // Has to happen before the command is called.
  app.state->settings.with([&](AppSettings& s) { s.proxy = proxy.url("tessaro", "s3cret"); });

  auto outcome = test::call_on_ui(app, ui, command_table(), "install_deno", Json::object());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, Json(target.string()));
  EXPECT_EQ(read_text(target), program);
  EXPECT_THAT(proxy.passed_on(), StartsWith("CONNECT 127.0.0.1:"));
  // The start and the end at least; how many reports lie between them is left open.
  ASSERT_GE(events.size(), 2u);
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "install://progress");
    EXPECT_EQ(payload["tool"], "deno");
  }
  EXPECT_EQ(dump_compact(events.front().second), kDenoStarted);
  EXPECT_EQ(events.back().second["done"], true);
}

TEST(DenoChecksum, OneLineNamesTheArchiveOrNothing) {
  const std::string a(64, 'a');
  // 64 hex digits in mixed case. The expected value is the same digest in lower case, 63 times 'b'
  // and then 'c'.
  const std::string upper = std::string(63, 'B') + "c";
  // Spelled out rather than taken from kArchive, so the aarch64 name in the table stays another
  // file's name on every machine.
  const std::string name = "deno-x86_64-unknown-linux-gnu.zip";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The digest may stand alone or be followed by the name, with two spaces or a space and a star
  // between them. One space, a second line, a folder before the name or an ending after it gives
  // nothing, as do 63 digits, 65 digits and a 'g' among the digits.
  const std::vector<Case> cases = {
      {a + "  " + name + "\n", a},
      {a + " *" + name + "\r\n", a},
      {a, a},
      {a + "\n", a},
      {upper + "  " + name, std::string(63, 'b') + "c"},
      {a + "  deno-aarch64-unknown-linux-gnu.zip\n", std::nullopt},
      {a + "  " + name + ".zip\n", std::nullopt},
      {a + " " + name + "\n", std::nullopt},
      {a + "  " + name + "\n" + a + "  other\n", std::nullopt},
      {a + "  ../" + name + "\n", std::nullopt},
      {std::string(63, 'a') + "  " + name + "\n", std::nullopt},
      {std::string(63, 'a') + "g  " + name + "\n", std::nullopt},
      {a + "a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ytdlp::single_checksum(c.text, name), c.expected);
  }
}

}  // namespace
}  // namespace tessaro
