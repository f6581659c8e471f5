// What the download tests share: a recorder of the "download://progress"
// events and the lookup of one task in the owner's table.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloads.hpp"

namespace tessaro::test {

// Collects "download://progress" events from any thread.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ProgressUpdate> events;

  void add(const Json& payload) {
    auto update = read_as<ProgressUpdate>(payload);
    ASSERT_TRUE(update) << update.error();
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(*update));
    }
    changed.notify_all();
  }
  std::vector<ProgressUpdate> of(const std::string& id) {
    std::lock_guard lock(mutex);
    return of_locked(id);
  }
  // Waits until the task's events satisfy `done`; fails the test after a
  // generous bound.
  template <class F>
  bool wait(const std::string& id, F done, const std::string& what) {
    std::unique_lock lock(mutex);
    bool ok = changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(of_locked(id)); });
    EXPECT_TRUE(ok) << "waited in vain for " << what;
    return ok;
  }
  // Waits for the task's first final event and answers its events so far.
  std::vector<ProgressUpdate> until_final(const std::string& id) {
    wait(
        id,
        [](const std::vector<ProgressUpdate>& mine) {
          return std::ranges::any_of(mine, [](const auto& e) { return is_final(e.status); });
        },
        "a final event of " + id);
    return of(id);
  }

 private:
  std::vector<ProgressUpdate> of_locked(const std::string& id) const {
    std::vector<ProgressUpdate> out;
    for (const auto& e : events)
      if (e.task_id == id) out.push_back(e);
    return out;
  }
};

// The task's current record; throws when the owner has none by that id.
inline DownloadTask task_of(const Downloads& downloads, const std::string& id) {
  for (auto& t : downloads.snapshot().tasks)
    if (t.id == id) return t;
  throw std::out_of_range("no task " + id);
}

}  // namespace tessaro::test
