/*
 * Turns an escaped exception into text by rethrowing it, because an exception_ptr reveals its
 * content only to a catch handler.
 */
#include "hand_off.hpp"

#include <spdlog/spdlog.h>

namespace tessaro {

std::string log_escaped(std::exception_ptr error, std::string_view context) {
  if (!error) return {};
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  spdlog::error("{}: {}", context, what);
  return what;
}

}  // namespace tessaro
