// Keeping yt-dlp current: the rule that calls a version outdated, what the
// status says about the newest release, the check for it (in the background
// after start, at most once a day, or at once on request) and the automatic
// replacement of an outdated private copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "state.hpp"
#include "types.hpp"

namespace tessaro {

// The background check asks at most this often.
inline constexpr std::int64_t kToolCheckSpacing = 24 * 60 * 60;
// With no newer release known, a yt-dlp older than this counts as outdated:
// yt-dlp itself warns about such builds, and sites have changed since.
inline constexpr std::chrono::days kOutdatedAge{90};
// How long after start the background check waits, so that it never
// competes with the page's first calls.
inline constexpr std::chrono::seconds kToolUpkeepDelay{5};

// Whether yt-dlp of `version` is outdated: older than `latest` by its version
// date (a nightly's fourth part counts), or, with no readable latest
// release, more than 90 days older than `today`. A version that is not a
// yt-dlp date (or none) is never called outdated: nothing is known of it.
bool outdated(const std::optional<std::string>& version, const std::optional<std::string>& latest,
              std::chrono::sys_days today);

// The proxy the tool downloads and the release check go through: the
// settings' one, and none when it is empty.
std::optional<std::string> tool_proxy(AppState& state);

// Whether the background check is due: never checked, or the last check is
// at least a day old.
bool check_due(const ToolCheck& check, std::int64_t now);

// The status with what is known of the newest release (latest_version,
// outdated) and whether the yt-dlp in use is the private copy (managed). It
// never asks the network: it answers from memory.
void add_update_facts(AppState& state, YtDlpStatus& status,
                      const std::optional<std::string>& ytdlp_path);
// The command: the tools the settings point at, or the ones the search
// finds, with what is known of the newest release.
asio::awaitable<YtDlpStatus> check_ytdlp(AppState& state);

// The check itself: asks the release service for the newest version (through
// the settings' proxy), keeps the answer in memory and in the check file, and
// starts the automatic update when it is wanted. A failure leaves no latest
// release known and says nothing.
asio::awaitable<void> check_latest(std::shared_ptr<AppState> state);
// The command: checks now, whenever the last check was, and answers the status.
asio::awaitable<YtDlpStatus> check_updates(std::shared_ptr<AppState> state);

// Whether the automatic update would replace the yt-dlp of this status under
// these settings: switched on (or never chosen), the private copy in use,
// and older than a release the check has seen. Age alone calls a copy
// outdated but names nothing newer: with no release known (no network, a
// release folder whose "latest" page does not redirect) the update would
// fetch the same old build again at every start, so only the person's own
// "更新" acts on it.
bool wants_auto_update(const AppSettings& settings, const YtDlpStatus& status);
// The "tools://updated" payload for yt-dlp replaced by `version`.
Json tool_updated_payload(std::string_view version);
// Replaces the private yt-dlp once no download, probe or cookie test uses
// it, then sends "tools://updated". Only one runs at a time; a failure
// changes nothing and is only logged.
asio::awaitable<void> auto_update(std::shared_ptr<AppState> state);

// The background upkeep of a started application: after `delay`, on
// `executor`, the check when it is due, and the update when it is wanted.
void start_tool_upkeep(std::shared_ptr<AppState> state, const asio::any_io_executor& executor,
                       std::chrono::milliseconds delay = kToolUpkeepDelay);

}  // namespace tessaro
