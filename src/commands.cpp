#include "commands.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

std::vector<DownloadTask> list_tasks(AppState& state) {
  std::vector<DownloadTask> list = state.tasks.with([](const auto& table) {
    std::vector<DownloadTask> out;
    out.reserve(table.size());
    for (const auto& [id, task] : table) out.push_back(task);
    return out;
  });
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return list;
}

std::vector<HistoryItem> get_history(AppState& state) {
  return state.history.copy();
}

Done clear_history(AppState& state) {
  state.history.with([](auto& list) { list.clear(); });
  return save_history(state);
}

Done delete_history_item(AppState& state, const std::string& id) {
  state.history.with(
      [&](auto& list) { std::erase_if(list, [&](const auto& h) { return h.id == id; }); });
  return save_history(state);
}

AppSettings get_settings(AppState& state) {
  return state.settings.copy();
}

Done save_settings(AppState& state, AppSettings settings) {
  state.settings.with([&](auto& current) { current = std::move(settings); });
  return save_settings(state);
}

std::expected<std::string, std::string> default_download_dir() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("无法获取用户目录"));
  fs::path dir = *home / "Downloads" / "Tessaro";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return lossy_utf8(dir.native());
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
  for (std::string_view managed : {"Application Support", "LaunchAgents", "Keychains"}) {
    auto base = home_parts;
    base.push_back("Library");
    base.push_back(managed);
    if (inside(parts, base)) return std::unexpected(std::string("不允许写入系统受管目录"));
  }
  return {};
}

Done validate_output_dir(std::string_view dir) {
  return validate_output_dir(dir, home_dir());
}

}  // namespace tessaro
