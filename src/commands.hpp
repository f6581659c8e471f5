// The command bodies of the download manager that work on the shared state:
// tasks, history and settings, and the check on download folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "helpers.hpp"
#include "state.hpp"
#include "types.hpp"

namespace tessaro {

std::vector<DownloadTask> list_tasks(AppState& state);
std::vector<HistoryItem> get_history(AppState& state);
Done clear_history(AppState& state);
Done delete_history_item(AppState& state, const std::string& id);
AppSettings get_settings(AppState& state);
// Stores the whole record, then renews the limiter and writes the file; a
// file-name template that validate_filename_template refuses changes nothing.
Done save_settings(AppState& state, AppSettings settings);

// The in-memory halves of the three commands above, for the dispatcher: each
// makes its change at once and names the file that must then be written
// before the call is answered (or refuses, having changed nothing). The
// three above are these followed by save_now.
std::expected<StoredFile, std::string> change_settings(AppState& state, AppSettings settings);
StoredFile change_clear_history(AppState& state);
StoredFile change_delete_history_item(AppState& state, const std::string& id);
std::expected<std::string, std::string> default_download_dir();

// Decides on the text alone whether a folder may receive downloads: absolute,
// no "..", inside the home folder and outside the folders that the system,
// the session or this application manage.
Done validate_output_dir(std::string_view dir);
Done validate_output_dir(std::string_view dir, const std::optional<std::filesystem::path>& home);
// Refuses a file-name template that would leave the checked folder: an
// absolute one, or one with ".." anywhere in it.
Done validate_filename_template(std::string_view name);

// --- the yt-dlp commands: probe, cookie test ------------------------------------
// Each reads the settings it needs when called and answers the coroutine that
// does the work, which owns copies of everything it uses.

// What an address holds, or the message that explains why yt-dlp failed.
// `playlist` reads an address that is both a video and a list as the list.
asio::awaitable<std::expected<VideoInfo, std::string>> probe_url(AppState& state, std::string url,
                                                                 bool playlist = false);
// How many cookies yt-dlp could read from the browser, or why it could not.
asio::awaitable<std::expected<std::uint32_t, std::string>> test_cookies(AppState& state,
                                                                        std::string browser);
// The cookie test with the tool already looked for (nothing: not found) and
// a chosen page, so tests can keep it on loopback.
asio::awaitable<std::expected<std::uint32_t, std::string>> test_cookies_with(
    std::optional<std::filesystem::path> program, std::string browser, std::string page);

}  // namespace tessaro
