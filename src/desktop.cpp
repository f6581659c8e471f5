#include "desktop.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "url.hpp"

namespace tessaro {
namespace {

using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

// Kept out of the coroutine so that the jobs and callbacks handed to the Shell
// are the only owners of the sending end; their going is what tells the
// command that no answer will come.
void ask_for_folder(const Shell& shell, HandBack<FolderAnswer> back) {
  shell.post_to_ui([pick = shell.pick_folder, back = std::move(back)]() mutable {
    pick([back = std::move(back)](FolderAnswer answer) { back.send(std::move(answer)); });
  });
}

bool has_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// Only a file this application downloaded may be opened or shown: the path
// comes from the page, and a page in browser mode is any local caller.
// Compared as exact text with what the tasks and the history record.
bool is_download_output(const AppState& state, const std::string& path) {
  auto tasks = state.downloads.snapshot().tasks;
  if (std::ranges::any_of(tasks, [&](const DownloadTask& t) { return t.output_path == path; }))
    return true;
  return state.history.with([&](const std::vector<HistoryItem>& items) {
    return std::ranges::any_of(items, [&](const HistoryItem& h) { return h.output_path == path; });
  });
}

// The path is not quoted back: it is the caller's text, of any length.
Done refuse_unknown(std::string_view action) {
  return std::unexpected("只能" + std::string(action) + "下载任务或历史记录中的文件");
}

}  // namespace

asio::awaitable<std::expected<Json, std::string>> pick_directory(Shell shell) {
  // The picker answers on the UI thread while the command waits on a worker.
  auto handed = co_await hand_off<FolderAnswer>(
      [&](HandBack<FolderAnswer> back) { ask_for_folder(shell, std::move(back)); });
  if (!handed) co_return std::unexpected(handed.error().message());
  FolderAnswer& answer = *handed;
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return Json(nullptr);
  // Folder names are bytes on Linux; the page can only take text.
  co_return Json(lossy_utf8(**answer));
}

Done open_file(const Shell& shell, const AppState& state, const std::string& path) {
  if (!is_download_output(state, path)) return refuse_unknown("打开");
  // A NUL ends the text early for the system, which would then look at (and
  // open) another file than the one named.
  struct stat info;
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0)
    return std::unexpected("文件不存在: " + path);
  return shell.open_path(path);
}

Done reveal_in_finder(const Shell& shell, const AppState& state, const std::string& path) {
  if (!is_download_output(state, path)) return refuse_unknown("在文件管理器中显示");
  std::filesystem::path item(path);
  std::error_code ignored;
  // For a file, what is shown selected is its folder, inside the folder that
  // holds it; anything else (a folder, a missing path) is shown as it is.
  if (!has_nul(path) && std::filesystem::is_regular_file(item, ignored) && item.has_parent_path())
    item = item.parent_path();
  return shell.reveal(item.string());
}

Done open_external(const Shell& shell, const std::string& url) {
  if (auto checked = parse_web_address(url); !checked) return std::unexpected(checked.error());
  // The text as written, not the parser's form: the check is only a gate.
  return shell.open_uri(url);
}

}  // namespace tessaro
