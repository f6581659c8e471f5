// A value and the mutex that guards it, for every part of the program that
// shares a value between threads.
#pragma once

#include <mutex>
#include <utility>

namespace tessaro {

// Callers hold the lock only for in-memory copies and changes, never across
// a file write, a wait or an event.
template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex);
    return std::forward<F>(f)(value);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex);
    return std::forward<F>(f)(value);
  }
  T copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

}  // namespace tessaro
