// The commands that hand work to the desktop: choosing a folder, opening a
// downloaded file, showing it in the file manager and opening a web link.
// They add only the checks and messages; the work itself is the Shell's.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "helpers.hpp"
#include "shell/seam.hpp"
#include "state.hpp"
#include "types.hpp"

namespace tessaro {

// Asks the platform's folder picker on the UI thread and waits for it without
// holding a worker: the chosen folder's path as text, null when the user
// cancels, or the error of the picker or of the channel that carries its answer.
asio::awaitable<std::expected<Json, std::string>> pick_directory(Shell shell);

// Opens an existing file or folder with its default application, when the
// path is the output_path of a task or a history item.
Done open_file(const Shell& shell, const AppState& state, const std::string& path);

// Shows the folder of a file with that folder selected, or any other path
// (a folder, a missing path) itself; only a task's or history item's
// output_path.
Done reveal_in_finder(const Shell& shell, const AppState& state, const std::string& path);

// Opens an http or https address, exactly as written, in the default browser.
Done open_external(const Shell& shell, const std::string& url);

}  // namespace tessaro
