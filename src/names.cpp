#include "names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "helpers.hpp"
#include "types.hpp"

namespace tessaro {

namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::string_view kFallbackName = "播放列表";

// The length of the UTF-8 sequence that starts with `lead`; the text is
// valid UTF-8 here, so the lead byte alone tells it.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

std::uint32_t code_point(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
      return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
      return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
             (byte(3) & 0x3Fu);
  }
}

// The characters that no name may hold on one of the three systems, and the
// controls, which no person means to have in a folder's name.
bool refused(std::uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::string_view kRefusedAscii = "/\\:*?\"<>|";
  return c < 0x80 && kRefusedAscii.find(static_cast<char>(c)) != std::string_view::npos;
}

void trim_spaces_and_dots(std::string& name) {
  const auto end = name.find_last_not_of(" .");
  if (end == std::string::npos) {
    name.clear();
    return;
  }
  name.erase(end + 1);
  name.erase(0, name.find_first_not_of(" ."));
}

// Windows opens a device for these names, with or without an extension; a
// "_" before the name makes it an ordinary one.
bool windows_device_name(std::string_view name) {
  const std::string stem = ascii_lower(name.substr(0, name.find('.')));
  constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::ranges::find(kPlain, stem) != kPlain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string playlist_folder_name(std::string_view title) {
  const std::string text = lossy_utf8(title);
  // Leading spaces and dots go before the bound is counted, so that they
  // cannot take the place of the title's words.
  const std::size_t start = std::min(text.find_first_not_of(" ."), text.size());
  std::string name;
  name.reserve(std::min(text.size() - start, kMaxNameBytes));
  for (std::size_t i = start; i < text.size();) {
    const std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    // A whole character or nothing: the name never ends inside one. The
    // replacement "_" has the length of what it replaces (one byte), so the
    // bound holds for the name as written.
    if (name.size() + length > kMaxNameBytes) break;
    const std::string_view sequence = std::string_view(text).substr(i, length);
    i += length;
    if (refused(code_point(sequence)))
      name += '_';
    else
      name.append(sequence);
  }
  trim_spaces_and_dots(name);
  if (windows_device_name(name)) name.insert(0, "_");
  return name.empty() ? std::string(kFallbackName) : name;
}

}  // namespace tessaro
