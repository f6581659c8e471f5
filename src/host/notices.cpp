/*
 * Filters download ends, gathers the unseen ones and words them as one notice. An end passes
 * through download_end into add, which may open a batch that flush later closes. The ends outlive
 * flush, so the next notice counts them again until window_focused clears them.
 */
#include "host/notices.hpp"

#include <utility>

#include "helpers.hpp"

namespace tessaro {

namespace {

constexpr const char* kCompleted = "下载完成";
// Only for a failure whose event carried no message at all.
constexpr const char* kFailed = "下载失败";
// A download without a title still needs a heading the person recognises.
constexpr const char* kProduct = "Tessaro下载器";

}  // namespace

std::optional<DownloadEnd> download_end(const DownloadEnded& ended) {
  if (ended.outcome != TaskStatus::completed && ended.outcome != TaskStatus::failed)
    return std::nullopt;
  bool failed = ended.outcome == TaskStatus::failed;
  return DownloadEnd{
      .task_id = ended.task_id, .failed = failed, .error = failed ? ended.error : ""};
}

std::string notice_error_line(std::string_view error) {
  while (!error.empty()) {
    auto newline = error.find('\n');
    auto line = trim_ascii(error.substr(0, newline));
    if (!line.empty()) return std::string(line);
    // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever on a blank
    // last line.
    if (newline == std::string_view::npos) break;
    error.remove_prefix(newline + 1);
  }
  return {};
}

bool EndNotices::add(const DownloadEnd& end, std::string title, bool window_focused) {
  // The focus test comes first, so an end seen in the window leaves its id unrecorded.
  if (window_focused || !recorded_.insert(end.task_id).second) return false;
  unseen_.push_back({std::move(title), end.failed, end.error});
  // Three ends before one flush answer true, false, false, so the host starts a single timer.
  return !std::exchange(batch_open_, true);
}

std::optional<DesktopNotice> EndNotices::flush() {
  bool had_batch = std::exchange(batch_open_, false);
  if (!had_batch || unseen_.empty()) return std::nullopt;
  showing_ = true;
  if (unseen_.size() == 1) {
    const Ended& one = unseen_.front();
    std::string body = kCompleted;
    if (one.failed) {
      body = notice_error_line(one.error);
      if (body.empty()) body = kFailed;
    }
    return DesktopNotice{one.title.empty() ? kProduct : one.title, std::move(body)};
  }
  std::size_t failed = 0;
  for (const auto& e : unseen_) failed += e.failed ? 1 : 0;
  std::size_t completed = unseen_.size() - failed;
  std::string body;
  // Three ends with one failure read "2 个完成，1 个失败"; a count of zero is left out.
  if (completed > 0) body = std::to_string(completed) + " 个完成";
  if (failed > 0) body += (body.empty() ? "" : "，") + std::to_string(failed) + " 个失败";
  return DesktopNotice{std::to_string(unseen_.size()) + " 个下载已结束", std::move(body)};
}

bool EndNotices::window_focused() {
  unseen_.clear();
  batch_open_ = false;
  return std::exchange(showing_, false);
}

}  // namespace tessaro
