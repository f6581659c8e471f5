// Finding a JavaScript runtime for yt-dlp and deciding whether a yt-dlp may
// be told about it.
#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <variant>

#include <unistd.h>

#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace fs = std::filesystem;

namespace {

// A version answer is one or a few short lines; more than this is not one,
// and a program that keeps printing is not read further.
constexpr std::size_t kAnswerLimit = 4096;

bool to_number(std::string_view digits, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

// The three numbers of "MAJOR.MINOR.PATCH" at the start of a version text.
std::optional<std::array<std::uint32_t, 3>> three_numbers(std::string_view version) {
  static const RE2 pattern(R"((\d{1,9})\.(\d{1,9})\.(\d{1,9}))");
  std::string a, b, c;
  re2::StringPiece input(version.data(), version.size());
  if (!RE2::Consume(&input, pattern, &a, &b, &c)) return std::nullopt;
  std::array<std::uint32_t, 3> numbers{};
  if (!to_number(a, numbers[0]) || !to_number(b, numbers[1]) || !to_number(c, numbers[2]))
    return std::nullopt;
  return numbers;
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Every place a runtime may be, in the order they are tried. Only absolute
// paths: a relative PATH folder would name a different program depending on
// the folder yt-dlp happens to run in.
std::vector<std::pair<std::string, fs::path>> runtime_candidates() {
  std::vector<std::pair<std::string, fs::path>> found;
  auto add = [&](std::string_view name, const fs::path& path) {
    // A path that is not valid text could not be named to yt-dlp unchanged.
    if (!path.is_absolute() || lossy_utf8(path.native()) != path.native() ||
        !is_executable_file(path))
      return;
    for (const auto& [_, known] : found)
      if (known == path) return;
    found.emplace_back(std::string(name), path);
  };
  if (auto own = private_tool_path()) add("deno", own->parent_path() / "deno");
  std::vector<std::string> path_dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      auto end = rest.find(':');
      if (!rest.substr(0, end).empty()) path_dirs.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  for (std::string_view name : {"deno", "node", "bun", "qjs"}) {
    for (const auto& dir : tool_search_dirs()) add(name, fs::path(dir) / name);
    for (const auto& dir : path_dirs) add(name, fs::path(dir) / name);
  }
  return found;
}

// Reads a stream to its end. A program that prints more than an answer can
// hold is killed with its group at once, so that neither it nor a pipe it
// keeps filling holds the query up until the time limit; the caller treats
// the overlong text as no answer.
asio::awaitable<std::string> read_answer(asio::posix::stream_descriptor stream,
                                         std::shared_ptr<Child> child) {
  std::string data;
  std::array<char, 1024> buffer;
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    data.append(buffer.data(), n);
    if (ec) break;
    if (data.size() > kAnswerLimit) {
      kill_group(*child);
      break;
    }
  }
  co_return data;
}

asio::awaitable<std::tuple<std::string, std::string>> read_both(std::shared_ptr<Child> child) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await on_strand(read_answer(std::move(*child->out), child) &&
                               read_answer(std::move(*child->err), child));
}

// What a program's "--version" run answered: its standard output, or its
// standard error when it printed nothing else there; nothing when either is
// longer than an answer.
std::optional<std::string> answer_of(std::string out, std::string err) {
  if (out.size() > kAnswerLimit || err.size() > kAnswerLimit) return std::nullopt;
  if (!trim_ascii(out).empty()) return out;
  return err;
}

// Runs "PROGRAM --version" for at most `limit` and answers what it printed
// on standard output, or on standard error when it printed nothing else
// there; nothing when it did not start, did not finish in time or
// printed more than an answer. The program's whole group is killed once the
// streams are read or the time is up, so nothing it started outlives the
// query, and the exit is then awaited, which is prompt after the kill.
asio::awaitable<std::optional<std::string>> query_version(fs::path program,
                                                          std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto started = spawn(executor, version_query(program));
  if (!started) co_return std::nullopt;
  std::shared_ptr<Child> child = std::move(*started);
  asio::steady_timer timer(executor, limit);
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await on_strand(read_both(child) || timer.async_wait(asio::use_awaitable));
  kill_group(*child);
  co_await wait_exit(child);
  if (raced.index() != 0) {
    spdlog::warn("{} --version gave no answer in time", lossy_utf8(program.native()));
    co_return std::nullopt;
  }
  auto& [out, err] = std::get<0>(raced);
  co_return answer_of(std::move(out), std::move(err));
}

// The answers of programs' "--version", kept while the file stays the same
// (same modification time and size), so that a download, probe or cookie
// test asks each program once instead of once per run. The lock guards only
// the map: two runs that miss at once both ask, and the later answer stays.
struct AnswerCache {
  struct Key {
    fs::file_time_type mtime;
    std::uintmax_t size = 0;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    std::optional<std::string> answer;
  };
  std::mutex mutex;
  std::map<fs::path, Entry> entries;
};

AnswerCache& answer_cache() {
  static AnswerCache cache;
  return cache;
}

// Taken before the program is asked, so that a file replaced meanwhile is
// asked again next time rather than credited with the old file's answer.
std::optional<AnswerCache::Key> key_of(const fs::path& program) {
  std::error_code ec1, ec2;
  AnswerCache::Key key{fs::last_write_time(program, ec1), fs::file_size(program, ec2)};
  if (ec1 || ec2) return std::nullopt;
  return key;
}

void remember(const fs::path& program, const std::optional<AnswerCache::Key>& key,
              std::optional<std::string> answer) {
  if (!key) return;
  auto& cache = answer_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries[program] = {*key, std::move(answer)};
}

asio::awaitable<std::optional<std::string>> cached_answer(fs::path program,
                                                          std::chrono::milliseconds limit) {
  const auto key = key_of(program);
  if (key) {
    auto& cache = answer_cache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(program); it != cache.entries.end() && it->second.key == *key)
      co_return it->second.answer;
  }
  auto answer = co_await query_version(program, limit);
  remember(program, key, answer);
  co_return answer;
}

}  // namespace

std::optional<std::array<std::uint32_t, 4>> parse_ytdlp_version(std::string_view text) {
  static const RE2 pattern(R"((\d{4})\.(\d{1,2})\.(\d{1,2})(?:\.(\d{1,9}))?)");
  std::string y, m, d, build;
  if (!RE2::FullMatch(trim_ascii(text), pattern, &y, &m, &d, &build)) return std::nullopt;
  std::array<std::uint32_t, 4> parts{};
  if (!to_number(y, parts[0]) || !to_number(m, parts[1]) || !to_number(d, parts[2]))
    return std::nullopt;
  if (!build.empty() && !to_number(build, parts[3])) return std::nullopt;
  // The text is a calendar date: the age rule counts days from it, and a
  // release tag read from the network could otherwise name month 13.
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
  return parts;
}

bool is_plain_ytdlp_version(std::string_view text) {
  return text == trim_ascii(text) && parse_ytdlp_version(text).has_value();
}

bool ytdlp_takes_js_runtimes(const std::optional<std::string>& version) {
  if (!version) return false;
  auto parts = parse_ytdlp_version(*version);
  return parts && *parts >= std::array<std::uint32_t, 4>{2025, 11, 12, 0};
}

std::optional<std::string> parse_runtime_version(std::string_view name, std::string_view output) {
  std::string_view first_line = output.substr(0, output.find('\n'));
  first_line = trim_ascii(first_line);
  std::string version;
  if (name == "deno") {
    // "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)", then v8's
    // and typescript's versions on lines of their own.
    static const RE2 deno(R"(deno (\d{1,9}\.\d{1,9}\.\d{1,9}(?:-[0-9A-Za-z.]+)?)(?: \(.*\))?)");
    if (!RE2::FullMatch(first_line, deno, &version)) return std::nullopt;
  } else if (name == "node") {
    static const RE2 node(R"(v(\d{1,9}\.\d{1,9}\.\d{1,9}(?:-[0-9A-Za-z.]+)?))");
    if (!RE2::FullMatch(first_line, node, &version)) return std::nullopt;
  } else if (name == "bun") {
    static const RE2 bun(R"((\d{1,9}\.\d{1,9}\.\d{1,9}(?:[-+][0-9A-Za-z.]+)?))");
    if (!RE2::FullMatch(first_line, bun, &version)) return std::nullopt;
  } else if (name == "qjs") {
    // QuickJS-ng answers "QuickJS-ng version 0.10.1"; the original has no
    // --version and names its version in the usage text it prints instead.
    static const RE2 qjs(R"(QuickJS(?:-ng)? version ([0-9][0-9A-Za-z.\-]{0,31}))");
    if (!RE2::PartialMatch(output, qjs, &version)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return version;
}

bool runtime_new_enough(std::string_view name, std::string_view version) {
  if (name == "qjs") return true;
  auto numbers = three_numbers(version);
  if (!numbers) return false;
  if (name == "deno") return *numbers >= std::array<std::uint32_t, 3>{2, 0, 0};
  if (name == "node") return (*numbers)[0] >= 20;
  if (name == "bun") return *numbers >= std::array<std::uint32_t, 3>{1, 0, 31};
  return false;
}

std::vector<std::string> js_runtime_args(const std::optional<std::string>& ytdlp_version,
                                         const std::optional<JsRuntime>& runtime) {
  if (!runtime || !ytdlp_takes_js_runtimes(ytdlp_version)) return {};
  return {"--js-runtimes", runtime->name + ":" + runtime->path};
}

asio::awaitable<std::optional<JsRuntime>> find_js_runtime(std::chrono::milliseconds limit) {
  for (const auto& [name, path] : runtime_candidates()) {
    auto answer = co_await cached_answer(path, limit);
    if (!answer) continue;
    auto version = parse_runtime_version(name, *answer);
    if (!version || !runtime_new_enough(name, *version)) continue;
    co_return JsRuntime{.name = name, .version = *version, .path = lossy_utf8(path.native())};
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<JsRuntime>> find_runtime_with(RuntimeFinder finder) {
  if (finder) co_return co_await finder();
  co_return co_await find_js_runtime();
}

asio::awaitable<std::optional<std::string>> installed_ytdlp_version(fs::path ytdlp) {
  const auto key = key_of(ytdlp);
  auto ran = co_await run_captured(version_query(ytdlp));
  if (!ran) co_return std::nullopt;
  // The window asks for this as it opens; kept, the answer spares the first
  // probe or download a start of yt-dlp of its own, about half a second.
  if (auto answer = answer_of(ran->out, ran->err)) remember(ytdlp, key, std::move(answer));
  if (ran->status.success()) co_return std::string(trim_ascii(lossy_utf8(ran->out)));
  co_return std::nullopt;
}

asio::awaitable<std::vector<std::string>> js_runtime_options(fs::path ytdlp) {
  std::optional<JsRuntime> runtime = co_await find_js_runtime();
  co_return co_await js_runtime_options(std::move(ytdlp), std::move(runtime));
}

asio::awaitable<std::vector<std::string>> js_runtime_options(fs::path ytdlp,
                                                             std::optional<JsRuntime> runtime) {
  // The runtime first: with none there is nothing to pass, and yt-dlp, which
  // starts far slower than a runtime, need not be asked at all.
  if (!runtime) co_return std::vector<std::string>{};
  auto answer = co_await cached_answer(ytdlp, ytdlp_query_limit);
  std::optional<std::string> version;
  if (answer) version = std::string(trim_ascii(lossy_utf8(*answer)));
  co_return js_runtime_args(version, runtime);
}

}  // namespace tessaro::ytdlp
