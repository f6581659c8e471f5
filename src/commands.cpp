#include "commands.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include <re2/re2.h>

#include "helpers.hpp"
#include "url.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {

namespace fs = std::filesystem;

std::vector<DownloadTask> list_tasks(AppState& state) {
  std::vector<DownloadTask> list = state.downloads.snapshot().tasks;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return list;
}

std::vector<HistoryItem> get_history(AppState& state) {
  return state.history.copy();
}

StoredFile change_clear_history(AppState& state) {
  state.history.with([](auto& list) { list.clear(); });
  return StoredFile::history;
}

StoredFile change_delete_history_item(AppState& state, const std::string& id) {
  state.history.with(
      [&](auto& list) { std::erase_if(list, [&](const auto& h) { return h.id == id; }); });
  return StoredFile::history;
}

std::expected<StoredFile, std::string> change_settings(AppState& state, AppSettings settings) {
  // Refused before anything changes: every later download would take it.
  if (auto valid = validate_filename_template(settings.filename_template); !valid)
    return std::unexpected(valid.error());
  state.settings.with([&](auto& current) { current = std::move(settings); });
  return StoredFile::settings;
}

Done clear_history(AppState& state) {
  return save_now(state, change_clear_history(state));
}

Done delete_history_item(AppState& state, const std::string& id) {
  return save_now(state, change_delete_history_item(state, id));
}

AppSettings get_settings(AppState& state) {
  return state.settings.copy();
}

Done save_settings(AppState& state, AppSettings settings) {
  auto file = change_settings(state, std::move(settings));
  if (!file) return std::unexpected(file.error());
  return save_now(state, *file);
}

std::expected<std::string, std::string> default_download_dir() {
  auto dir = default_download_folder();
  if (!dir) return std::unexpected(std::string("无法获取用户目录"));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  return lossy_utf8(dir->native());
}

namespace {

// Path components as a person reads them: repeated and trailing separators
// and "." mean nothing, so they are dropped before comparing.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

bool inside(const std::vector<std::string_view>& path, const std::vector<std::string_view>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// Folders below the home folder whose files programs run, load or trust:
// macOS's managed folders, and on Linux the keys, the programs started at
// login or by the session (autostart, systemd, D-Bus services, launchers),
// the user's own program folders, and this application's data and tools.
constexpr std::array<std::string_view, 20> kManagedInHome = {
    "Library/Application Support",
    "Library/LaunchAgents",
    "Library/Keychains",
    ".ssh",
    ".gnupg",
    ".pki",
    ".config/autostart",
    ".config/autostart-scripts",
    ".config/systemd",
    ".config/environment.d",
    ".config/plasma-workspace",
    ".local/share/applications",
    ".local/share/systemd",
    ".local/share/dbus-1",
    ".local/share/keyrings",
    ".local/share/TessaroDownloader",
    ".local/bin",
    "bin",
    ".tessaro",
    ".kde/Autostart",
};

// The system's own folders; outside any usual home folder anyway.
constexpr std::array<std::string_view, 10> kManagedSystem = {
    "/etc", "/usr", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/var", "/proc", "/sys"};

}  // namespace

Done validate_output_dir(std::string_view dir, const std::optional<fs::path>& home) {
  if (dir.empty() || dir.front() != '/')
    return std::unexpected(std::string("下载目录必须是绝对路径"));
  auto parts = components(dir);
  if (std::ranges::find(parts, "..") != parts.end())
    return std::unexpected(std::string("下载目录不能包含 .. 段"));
  if (!home) return std::unexpected(std::string("无法获取用户主目录"));
  const std::string& home_text = home->native();
  auto home_parts = components(home_text);
  if (!inside(parts, home_parts))
    return std::unexpected("下载目录必须位于用户目录下（" + lossy_utf8(home_text) + "）");
  for (std::string_view managed : kManagedInHome) {
    auto base = home_parts;
    for (auto part : components(managed)) base.push_back(part);
    if (inside(parts, base)) return std::unexpected(std::string("不允许写入系统受管目录"));
  }
  // These matter only when the home folder is "/" itself.
  for (std::string_view managed : kManagedSystem) {
    auto base = components(managed);
    // A home folder inside one (a service's, under /var) keeps its own folders.
    if (inside(parts, base) && !inside(home_parts, base))
      return std::unexpected(std::string("不允许写入系统受管目录"));
  }
  return {};
}

Done validate_filename_template(std::string_view name) {
  if (name.starts_with('/')) return std::unexpected(std::string("文件名模板不能是绝对路径"));
  // Not only a ".." component: yt-dlp fills a missing field with the text
  // after "|" as written, so "%(none|..)s/x" climbs out of the folder as
  // "../x" does. No template needs two dots in a row, so any is refused.
  if (name.find("..") != std::string_view::npos)
    return std::unexpected(std::string("文件名模板不能包含 .."));
  return {};
}

Done validate_output_dir(std::string_view dir) {
  if (auto valid = validate_output_dir(dir, home_dir()); !valid) return valid;
  // Wherever XDG_DATA_HOME puts the data folder: a download named
  // settings.json or queue.json there would replace the application's own.
  const std::string data = data_dir().string();
  if (data.starts_with('/') && inside(components(dir), components(data)))
    return std::unexpected(std::string("不允许写入系统受管目录"));
  return {};
}

// --- the yt-dlp commands: probe, cookie test ---------------------------

asio::awaitable<std::expected<VideoInfo, std::string>> probe_url(AppState& state, std::string url,
                                                                 bool playlist) {
  // Refused before yt-dlp is even looked for: no child sees such a text.
  if (auto address = parse_web_address(url); !address) co_return std::unexpected(address.error());
  InFlight probing(state);
  auto chosen = state.settings.with(
      [](const auto& s) { return std::tuple(s.ytdlp_path, s.proxy, s.cookies_from_browser); });
  co_return co_await ytdlp::probe(std::move(url), std::move(std::get<0>(chosen)),
                                  std::move(std::get<1>(chosen)), std::move(std::get<2>(chosen)),
                                  state.tools.find_runtime, playlist);
}

namespace {

// Any page of a supported site serves: yt-dlp reads the browser's cookies and
// reports the count before it touches the page at all.
constexpr std::string_view kCookieTestPage = "https://www.youtube.com/watch?v=jNQXAC9IVRw";

std::string cookie_failure(std::string_view output, const std::string& browser) {
  const std::string lower = ascii_lower(output);
  auto has = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
  if (has("could not find") && has("browser")) return "未检测到 " + browser + " 浏览器或其数据目录";
  if (has("permission denied") || has("operation not permitted"))
    return "macOS 阻止读取 " + browser +
           " 数据。请在「系统设置 → 隐私与安全性 → App 管理 / "
           "完全磁盘访问」中允许「Tessaro下载器」。";
  if (has("could not decrypt"))
    return "无法解密 " + browser +
           " cookies。这通常因为浏览器正在运行或主密码访问被拒绝。请尝试关闭 " + browser +
           " 后重试。";
  return "未能从 " + browser + " 读取 cookies。建议改用其他已登录的浏览器。";
}

// Made by a function rather than braced inside the co_await: g++ 12 destroys
// a braced temporary there twice.
SpawnOptions cookie_test_options(std::filesystem::path program, const std::string& browser,
                                 std::string page,
                                 const std::vector<std::string>& runtime_options) {
  std::vector<std::string> options = {"-v",         "--cookies-from-browser", browser,
                                      "--simulate", "--skip-download",        "--print",
                                      "nothing",    "--no-warnings"};
  options.insert(options.end(), runtime_options.begin(), runtime_options.end());
  // stdin stays the application's: on some systems reading a browser's
  // keyring asks for a password there.
  return {.program = std::move(program),
          .args = ytdlp::with_address(std::move(options), page),
          .path_env = ytdlp::enriched_path(),
          .inherit_stdin = true};
}

}  // namespace

asio::awaitable<std::expected<std::uint32_t, std::string>> test_cookies_with(
    std::optional<std::filesystem::path> program, std::string browser, std::string page) {
  if (auto address = parse_web_address(page); !address) co_return std::unexpected(address.error());
  if (!program) co_return std::unexpected(std::string("未找到 yt-dlp"));
  const std::vector<std::string> runtime = co_await ytdlp::js_runtime_options(*program);
  auto ran =
      co_await run_captured(cookie_test_options(*program, browser, std::move(page), runtime));
  if (!ran) co_return std::unexpected("调用 yt-dlp 失败: " + ran.error());
  // The count line goes to stderr under -v, but nothing promises that, and
  // the page's own failure afterwards does not matter: only the count does.
  const std::string output = lossy_utf8(ran->out) + "\n" + lossy_utf8(ran->err);
  const RE2 count_line(R"(Extracted (\d+) cookies)");
  std::string digits;
  if (RE2::PartialMatch(output, count_line, &digits)) {
    std::uint32_t count = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (ec == std::errc{} && end == digits.data() + digits.size()) co_return count;
  }
  co_return std::unexpected(cookie_failure(output, browser));
}

asio::awaitable<std::expected<std::uint32_t, std::string>> test_cookies(AppState& state,
                                                                        std::string browser) {
  InFlight testing(state);
  auto ytdlp_path = state.settings.with([](const auto& s) { return s.ytdlp_path; });
  co_return co_await test_cookies_with(ytdlp::find_binary("yt-dlp", ytdlp_path), std::move(browser),
                                       std::string(kCookieTestPage));
}

}  // namespace tessaro
