// The text of settings.json as the start-up reads it.
#include <cstddef>
#include <cstdint>

#include "record_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessaro::fuzz::read_saved_file<tessaro::AppSettings>(data, size);
}
