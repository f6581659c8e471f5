// Trimming for the texts read from yt-dlp's output. yt-dlp pads with ASCII
// spaces, but file names and error texts can end in any Unicode white space
// (a no-break or ideographic space), which the user should not see either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaro::ytdlp {

namespace white_space_detail {

constexpr bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character that starts at `i`, or 0.
constexpr std::size_t space_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto follows = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char c = byte(i);
  if (c < 0x80) return is_white_space(c) ? 1 : 0;
  if (c >= 0xC2 && (c >> 5) == 0x6 && follows(i + 1))  // 0xC0 and 0xC1 are overlong
    return is_white_space(((c & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu)) ? 2 : 0;
  if ((c >> 4) == 0xE && follows(i + 1) && follows(i + 2))
    return is_white_space(((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) |
                          (byte(i + 2) & 0x3Fu))
               ? 3
               : 0;
  return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
constexpr std::size_t space_before(std::string_view s, std::size_t end) {
  // Every white-space character is one to three bytes long; try each start.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto lead = static_cast<unsigned char>(s[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte, not a start
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

}  // namespace white_space_detail

// `text` without Unicode white space at either end. Invalid UTF-8 is left as
// it is: only well-formed white-space characters are removed.
constexpr std::string_view trim_white_space(std::string_view text) {
  using namespace white_space_detail;
  std::size_t first = 0, last = text.size();
  while (first < last) {
    const std::size_t n = space_at(text, first);
    if (n == 0) break;
    first += n;
  }
  while (last > first) {
    const std::size_t n = space_before(text.substr(0, last), last);
    if (n == 0 || last - n < first) break;
    last -= n;
  }
  return text.substr(first, last - first);
}

}  // namespace tessaro::ytdlp
