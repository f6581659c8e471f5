// The text of history.json as the start-up reads it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "record_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessaro::fuzz::read_saved_file<std::vector<tessaro::HistoryItem>>(data, size);
}
