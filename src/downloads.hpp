// The life of a download: from the request, through a queued job and a
// running yt-dlp child, to its end state, its last event and its history item.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "state.hpp"
#include "types.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {

// Validates the folder, records a pending task and starts its detached job on
// the caller's executor; answers with the new task's id.
asio::awaitable<std::expected<std::string, std::string>> start_download(
    std::shared_ptr<AppState> state, DownloadRequest request);

// Stops the task's child (its whole process group) and marks it cancelled; a
// task still waiting for a permit leaves the queue at once. Always succeeds.
asio::awaitable<std::expected<void, std::string>> cancel_download(std::shared_ptr<AppState> state,
                                                                  std::string task_id);

// Applies one change to a task under the lock; nothing when it does not exist.
void mutate_task(AppState& state, const std::string& task_id,
                 const std::function<void(DownloadTask&)>& change);
// The event payload for a task's record.
ProgressUpdate progress_update(const DownloadTask& task, std::optional<std::string> message);
// One "download://progress" event from the task's current record.
void emit_for(AppState& state, const std::string& task_id, std::optional<std::string> message);
// Merges what one output line said into the task.
void apply_progress(DownloadTask& task, const ytdlp::ParsedProgress& parsed);
// The history label of a download mode, e.g. "视频 · 1080 · mp4".
std::string mode_label(const DownloadMode& mode);
// A random version-4 UUID, lower-case and hyphenated.
std::string new_task_id();
std::int64_t unix_now();

}  // namespace tessaro
