#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace fs = std::filesystem;

namespace {

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> split_path_variable(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.emplace_back(value.substr(start));
      return pieces;
    }
    pieces.emplace_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

std::string_view asset_name() {
#if defined(__APPLE__)
  return "yt-dlp_macos";
#elif defined(__linux__) && defined(__aarch64__)
  return "yt-dlp_linux_aarch64";
#else
  return "yt-dlp_linux";
#endif
}

std::optional<fs::path> private_tool_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".tessaro" / "bin" / std::string(asset_name());
}

std::vector<std::string> tool_search_dirs() {
  std::vector<std::string> dirs;
  if (auto home = home_dir()) {
    for (const char* sub : {"Library/Python/3.14/bin", "Library/Python/3.13/bin",
                            "Library/Python/3.12/bin", "Library/Python/3.11/bin", ".local/bin"})
      dirs.push_back((*home / sub).string());
  }
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"})
    dirs.emplace_back(dir);
  return dirs;
}

std::optional<fs::path> find_binary(std::string_view name,
                                    const std::optional<std::string>& configured) {
  // A path the user chose wins, even over the private tool; a stale one is
  // simply passed over so the search below can still find something.
  if (configured && !configured->empty() && regular_file_exists(*configured))
    return fs::path(*configured);
  if (name == "yt-dlp") {
    if (auto own = private_tool_path(); own && regular_file_exists(*own)) return own;
  }
  for (const auto& dir : tool_search_dirs()) {
    fs::path candidate = fs::path(dir) / name;
    if (regular_file_exists(candidate)) return candidate;
  }
  return find_on_path(name);
}

std::string enriched_path() {
  std::vector<std::string> pieces;
  if (const char* path = std::getenv("PATH")) {
    std::string_view value = path;
    // A PATH that is not valid text is dropped whole rather than guessed at.
    if (lossy_utf8(value) == value) pieces = split_path_variable(value);
  }
  for (auto& dir : tool_search_dirs()) {
    if (std::find(pieces.begin(), pieces.end(), dir) == pieces.end())
      pieces.push_back(std::move(dir));
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += ':';
    joined += pieces[i];
  }
  return joined;
}

// Made by a function rather than braced inside a co_await: g++ 12 destroys
// a braced temporary there twice.
SpawnOptions version_query(const fs::path& program) {
  return {.program = program, .args = {"--version"}, .path_env = enriched_path()};
}

asio::awaitable<YtDlpStatus> check_status(std::optional<std::string> ytdlp_path,
                                          std::optional<std::string> ffmpeg_path) {
  YtDlpStatus status;
  auto ytdlp = find_binary("yt-dlp", ytdlp_path);
  if (ytdlp) {
    status.installed = true;
    status.path = lossy_utf8(ytdlp->native());
    // The runtime is looked for while yt-dlp answers, not after it: both
    // are mostly the wait for a program to start.
    using namespace asio::experimental::awaitable_operators;
    auto [version, runtime] =
        co_await on_strand(installed_ytdlp_version(*ytdlp) && find_js_runtime());
    status.version = std::move(version);
    status.js_runtime = std::move(runtime);
  } else {
    status.js_runtime = co_await find_js_runtime();
  }
  if (auto ffmpeg = find_binary("ffmpeg", ffmpeg_path)) {
    status.ffmpeg_installed = true;
    status.ffmpeg_path = lossy_utf8(ffmpeg->native());
  }
  co_return status;
}

bool proxy_has_credentials(std::string_view proxy) {
  // Any "@" counts, also one the URL parser would not take for the end of
  // the user part: wrongly keeping a proxy off the command line costs
  // nothing, wrongly putting a password on it is the fault this prevents.
  return proxy.find('@') != std::string_view::npos;
}

std::map<std::string, std::optional<std::string>> proxy_environment(
    const std::optional<std::string>& proxy) {
  if (!proxy || proxy->empty() || !proxy_has_credentials(*proxy)) return {};
  // Both spellings of the two that are used: Python reads the small ones
  // first, ffmpeg (which yt-dlp may start for a download) reads the small
  // ones only, other tools the capital ones.
  return {{"http_proxy", *proxy},     {"https_proxy", *proxy},     {"HTTP_PROXY", *proxy},
          {"HTTPS_PROXY", *proxy},    {"all_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
          {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
}

}  // namespace tessaro::ytdlp
