// The start-up's reading of one of the data files: JSON, then the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "types.hpp"

namespace tessaro::fuzz {

template <class Record>
int read_saved_file(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const auto read = read_as<Record>(json);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  // Whatever was read is saved again at the next change and must then be
  // read back unchanged, or a save would quietly alter the user's file.
  const std::string saved = dump_indented(encode(*read));
  const Json reread = Json::parse(saved, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!reread.is_discarded());
  const auto again = read_as<Record>(reread);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
  return 0;
}

}  // namespace tessaro::fuzz
