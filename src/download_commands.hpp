// The download commands: each checks a request as a start must (the address,
// the folder, the file-name template, a list's own folder) and hands it to
// the one owner of every download's life, `AppState::downloads`; the retry,
// the rebuilding of a history row's request and the queue brought back at
// start-up go the same way.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "downloads.hpp"
#include "state.hpp"
#include "types.hpp"

namespace tessaro {

// Validates the folder, records a pending task and starts its detached job on
// the caller's executor; answers with the new task's id.
asio::awaitable<std::expected<std::string, std::string>> start_download(
    std::shared_ptr<AppState> state, DownloadRequest request);
// Starts a batch: each item is read as a DownloadRequest and checked exactly
// as start_download checks one. Answers a JSON array in the items' order
// holding, for each, the new task's id, or {"error": message} for an item
// that could not be read or was refused; the others start, in order. The
// queue file is written once for the whole batch, before the answer; an empty
// batch writes nothing.
asio::awaitable<std::expected<Json, std::string>> start_downloads(std::shared_ptr<AppState> state,
                                                                  std::vector<Json> requests);
// Always succeeds; see Downloads::cancel.
asio::awaitable<std::expected<void, std::string>> cancel_download(std::shared_ptr<AppState> state,
                                                                  std::string task_id);
// Starts a new task from the request of an ended task of this run, or, for
// an id only the history knows, from a request rebuilt out of its history
// item and today's settings; answers the new task's id. Refuses an unknown
// id and a task that has not ended yet.
asio::awaitable<std::expected<std::string, std::string>> retry_download(
    std::shared_ptr<AppState> state, std::string task_id);
// The request the start button would make for a history item today: its
// address and title, the mode its label names (the settings' defaults when
// the label is not one this program writes), and the settings' choices.
DownloadRequest rebuild_request(const HistoryItem& item, const AppSettings& settings);
// Starts the tasks the queue file brought back, in their order, under the
// limiter; an entry whose folder is refused or gone comes back failed.
void resume_queue(AppState& state, const asio::any_io_executor& executor);

}  // namespace tessaro
