// Names that this program makes for the file system out of outside text.
#pragma once

#include <string>
#include <string_view>

namespace tessaro {

// The folder, below the download folder, that a list's tasks go into: the
// list's title made safe as one file name on Linux, macOS and Windows alike,
// so that the folder still works when copied elsewhere. Invalid UTF-8 is read
// lossily first; every path separator ("/", "\"), ":", the other characters
// Windows refuses in names (* ? " < > |) and every control character (C0,
// DEL, C1) becomes "_", so that words stay apart where a title had a line
// break or a slash. Spaces and dots are trimmed at both ends (no hidden
// folder, no "." or "..", nothing Windows would trim itself), a name that
// Windows keeps for a device (CON, NUL, COM1...) gets a "_" before it, and the name is
// cut to 120 bytes of UTF-8 at a character's boundary. "播放列表" when
// nothing is left. The same title always gives the same name, so two lists
// with one title share their folder.
std::string playlist_folder_name(std::string_view title);

}  // namespace tessaro
