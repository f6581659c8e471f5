// What the desktop is told when downloads end while the person is in another
// window. The decisions (which ends count, how several become one notice,
// the wording) live here in the host, free of any toolkit, so every front end
// says the same thing and only shows it in its own way.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "downloads.hpp"
#include "types.hpp"

namespace tessaro {

// One notice as the desktop shows it.
struct DesktopNotice {
  std::string title;
  std::string body;
  bool operator==(const DesktopNotice&) const = default;
};

// The part of a download's end that a notice needs.
struct DownloadEnd {
  std::string task_id;
  bool failed = false;
  std::string error;  // empty when the event carried no message
  bool operator==(const DownloadEnd&) const = default;
};

// The end worth telling: a completed or a failed download. A cancel is the
// person's own doing and is never announced.
std::optional<DownloadEnd> download_end(const DownloadEnded& ended);

// How long the host waits after the first end of a batch before it shows the
// notice, so that downloads ending together (a batch started at once, or a
// network that drops under all of them) make one notice instead of a flood.
inline constexpr std::chrono::milliseconds kNoticeBatch{1500};

// The ends since the window last had the focus, and what has been shown of
// them. The host keeps one, feeds it on the interface thread and has the
// engine show what flush() answers as its one notice, replacing the one shown before, so the
// desktop always holds a single notice that covers everything unseen.
class EndNotices {
 public:
  // Records an end of the download titled `title`. Ends while the window has
  // the focus are seen in the window itself and are not recorded; neither is
  // a second end of the same task. Answers true when this end opened a batch:
  // the host then calls flush() once kNoticeBatch has passed.
  bool add(const DownloadEnd& end, std::string title, bool window_focused);
  // Closes the batch: the notice that now covers every unseen end, or nothing
  // when there is nothing new to say (the window got the focus meanwhile).
  std::optional<DesktopNotice> flush();
  // The window has the focus: everything so far counts as seen. Answers true
  // when a notice is on show, which the host then takes away.
  bool window_focused();

 private:
  struct Ended {
    std::string title;
    bool failed = false;
    std::string error;
  };
  std::vector<Ended> unseen_;
  std::set<std::string> recorded_;
  bool batch_open_ = false;
  bool showing_ = false;
};

// The line of an error text that a notice shows: its first line that is not
// blank, trimmed. The texts explain the failure on the first line and give
// advice below it, and a notice has room for one line.
std::string notice_error_line(std::string_view error);

}  // namespace tessaro
