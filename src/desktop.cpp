#include "desktop.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "url.hpp"

namespace tessaro {
namespace {

using FolderAnswer = std::expected<std::optional<std::string>, std::string>;
// Concurrent, because the picker answers on the UI thread while the command
// waits on a worker.
using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, FolderAnswer)>;

// The picker's end of the channel. It sends at most once and closes the
// channel when it is dropped unsent, so a picker that never answers (its
// window gone, its UI job discarded) ends the command instead of leaving it
// waiting for the life of the program.
struct OneShot {
  std::shared_ptr<AnswerChannel> channel;
  bool sent = false;

  explicit OneShot(std::shared_ptr<AnswerChannel> c) : channel(std::move(c)) {}
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() {
    if (!sent) channel->close();
  }

  void send(FolderAnswer answer) {
    if (sent) return;
    sent = true;
    // The buffer of one keeps the answer even if the receiver is not waiting yet.
    channel->try_send(boost::system::error_code{}, std::move(answer));
  }
};

// Kept out of the coroutine so that the jobs and callbacks handed to the Shell
// are the only owners of the sending end; their going is what closes it.
void ask_for_folder(const Shell& shell, std::shared_ptr<AnswerChannel> channel) {
  auto sender = std::make_shared<OneShot>(std::move(channel));
  shell.post_to_ui([pick = shell.pick_folder, sender = std::move(sender)]() mutable {
    pick([sender = std::move(sender)](FolderAnswer answer) { sender->send(std::move(answer)); });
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
  auto channel = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
  ask_for_folder(shell, channel);
  auto [error, answer] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error.message());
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
