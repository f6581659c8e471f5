// The small helpers every module shares, each written once: the answer of a
// step that gives nothing back, ASCII and UTF-8 text, the home folder, the
// PATH search, full writes, private folders, the default download folder and
// the logger of the yt-dlp adapter. They stand below every other part of the
// program and include none of its headers.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tessaro {

// The answer of a step that can fail and gives nothing back on success: the
// error is the message a person reads.
using Done = std::expected<void, std::string>;

// Only A to Z become small letters; every other byte stays, so UTF-8 text
// passes through unchanged.
std::string ascii_lower(std::string_view text);
// `text` without ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) at either end.
std::string_view trim_ascii(std::string_view text);
// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The user's home directory: $HOME when set, else the account database.
std::optional<std::filesystem::path> home_dir();

// The first executable file called `name` in a folder of $PATH. An empty
// entry would mean the working folder, which is never a sensible place to
// take a tool from in a desktop application, so it is passed over.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Writes every byte, going on after short writes and interruptions; the error
// is the errno of the write that failed.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Creates `dir` with room for its owner only (0700), and its missing parents
// as any folder; an existing `dir` is left as it is. A failure is silent: it
// shows up at the first write into the folder.
void create_private_dir(const std::filesystem::path& dir);

// Whether `path` names something below `folder` (the folder itself is not
// below itself), on the text alone: both are lexically normalised first, so
// "a/b/../../x" is not below "a". Links are not resolved here.
bool path_below(const std::filesystem::path& path, const std::filesystem::path& folder);

// ~/Downloads/Tessaro, or nothing when there is no home folder.
std::optional<std::filesystem::path> default_download_folder();

// Records of the yt-dlp adapter carry the name "ytdlp" and go wherever the
// application's default logger writes, at its level.
std::shared_ptr<spdlog::logger> ytdlp_logger();

}  // namespace tessaro
