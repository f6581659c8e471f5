// The command bodies of the download manager that work on the shared state:
// tasks, history and settings, and the check on download folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"
#include "types.hpp"

namespace tessaro {

using Done = std::expected<void, std::string>;

std::vector<DownloadTask> list_tasks(AppState& state);
std::vector<HistoryItem> get_history(AppState& state);
Done clear_history(AppState& state);
Done delete_history_item(AppState& state, const std::string& id);
AppSettings get_settings(AppState& state);
// Stores the whole record, then renews the limiter and writes the file.
Done save_settings(AppState& state, AppSettings settings);
std::expected<std::string, std::string> default_download_dir();

// Decides on the text alone whether a folder may receive downloads: absolute,
// no "..", inside the home folder and outside the system-managed folders.
Done validate_output_dir(std::string_view dir);
Done validate_output_dir(std::string_view dir, const std::optional<std::filesystem::path>& home);

}  // namespace tessaro
