// The notices for downloads that end while the window is in the background:
// which ends count, how several become one notice, and the wording. Each case
// is a sequence of what the host reports (ends, the batch timer, the window
// getting the focus) and the notices that sequence must show.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/notices.hpp"

namespace tessaro {

// Found by argument-dependent lookup, so it lives beside the record.
void PrintTo(const DesktopNotice& n, std::ostream* os) {
  *os << "{" << n.title << " / " << n.body << "}";
}

namespace {

TEST(DownloadEnd, OnlyCompletedAndFailedDownloadsCount) {
  struct Case {
    DownloadEnded ended;
    std::optional<DownloadEnd> expected;
  };
  for (const auto& c : std::vector<Case>{
           {{"a", "clip", TaskStatus::completed, ""}, DownloadEnd{"a", false, ""}},
           // Only a failure carries its error on.
           {{"a", "clip", TaskStatus::completed, "stray"}, DownloadEnd{"a", false, ""}},
           {{"b", "clip", TaskStatus::failed, "网络错误\n请检查代理"},
            DownloadEnd{"b", true, "网络错误\n请检查代理"}},
           {{"b", "clip", TaskStatus::failed, ""}, DownloadEnd{"b", true, ""}},
           // The person's own cancel is never told.
           {{"c", "clip", TaskStatus::cancelled, ""}, std::nullopt},
       }) {
    EXPECT_EQ(download_end(c.ended), c.expected) << c.ended.task_id;
  }
}

TEST(DownloadEnd, TheErrorLineIsTheFirstLineWithText) {
  EXPECT_EQ(notice_error_line("视频不存在或已被删除\n建议：检查链接"), "视频不存在或已被删除");
  EXPECT_EQ(notice_error_line("\n  \r\n  连接超时  \r\n其余"), "连接超时");
  EXPECT_EQ(notice_error_line("  单行  "), "单行");
  EXPECT_EQ(notice_error_line(" \n\t\n"), "");
  EXPECT_EQ(notice_error_line(""), "");
}

// One step the host takes.
struct Step {
  enum Kind { end, timer, focus } kind;
  std::string id;
  std::string title;
  bool failed = false;
  std::string error;
  bool focused = false;
};
Step ended(std::string id, std::string title, bool focused = false) {
  return {Step::end, std::move(id), std::move(title), false, "", focused};
}
Step failed(std::string id, std::string title, std::string error) {
  return {Step::end, std::move(id), std::move(title), true, std::move(error)};
}
const Step kTimer{Step::timer};
const Step kFocus{Step::focus};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // What each step answers: for an end whether it opens a batch ("arm"), for
  // the timer the notice or "-", for the focus whether a notice is withdrawn.
  std::vector<std::string> answers;
  std::vector<DesktopNotice> shown;
};

TEST(EndNotices, CoalescesCountsAndWordsTheNotices) {
  const std::vector<Case> cases = {
      {"one completed download names it",
       {ended("a", "clip"), kTimer},
       {"arm", "shown"},
       {{"clip", "下载完成"}}},
      {"one failure shows the first line of its error",
       {failed("a", "clip", "视频不存在或已被删除\n建议：检查链接"), kTimer},
       {"arm", "shown"},
       {{"clip", "视频不存在或已被删除"}}},
      {"a failure without a message still says it failed",
       {failed("a", "clip", ""), kTimer},
       {"arm", "shown"},
       {{"clip", "下载失败"}}},
      {"a download without a title is headed by the product",
       {ended("a", ""), kTimer},
       {"arm", "shown"},
       {{"Tessaro下载器", "下载完成"}}},
      {"ends inside one batch make one notice that counts them",
       {ended("a", "one"), ended("b", "two"), failed("c", "three", "网络错误"), kTimer},
       {"arm", "-", "-", "shown"},
       {{"3 个下载已结束", "2 个完成，1 个失败"}}},
      {"only failures or only completions name just that kind",
       {failed("a", "one", "x"), failed("b", "two", "y"), kTimer, kFocus, ended("c", "3"),
        ended("d", "4"), kTimer},
       {"arm", "-", "shown", "withdraw", "arm", "-", "shown"},
       {{"2 个下载已结束", "2 个失败"}, {"2 个下载已结束", "2 个完成"}}},
      {"a later batch while still away replaces the notice and counts everything unseen",
       {ended("a", "one"), kTimer, failed("b", "two", "网络错误"), kTimer},
       {"arm", "shown", "arm", "shown"},
       {{"one", "下载完成"}, {"2 个下载已结束", "1 个完成，1 个失败"}}},
      {"ends while the window has the focus are seen there and never told",
       {ended("a", "one", true), kTimer, ended("b", "two"), kTimer},
       {"-", "-", "arm", "shown"},
       {{"two", "下载完成"}}},
      {"the focus coming back before the timer drops the batch",
       {ended("a", "one"), kFocus, kTimer},
       {"arm", "keep", "-"},
       {}},
      {"after the focus the count starts again",
       {ended("a", "one"), kTimer, kFocus, ended("b", "two"), kTimer},
       {"arm", "shown", "withdraw", "arm", "shown"},
       {{"one", "下载完成"}, {"two", "下载完成"}}},
      {"a second end of the same task is not counted again",
       {ended("a", "one"), failed("a", "one", "x"), kTimer, kFocus, ended("a", "one"), kTimer},
       {"arm", "-", "shown", "withdraw", "-", "-"},
       {{"one", "下载完成"}}},
  };
  for (const auto& c : cases) {
    EndNotices notices;
    std::vector<std::string> answers;
    std::vector<DesktopNotice> shown;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::end:
          answers.push_back(
              notices.add({step.id, step.failed, step.error}, step.title, step.focused) ? "arm"
                                                                                        : "-");
          break;
        case Step::timer:
          if (auto notice = notices.flush()) {
            shown.push_back(*notice);
            answers.push_back("shown");
          } else {
            answers.push_back("-");
          }
          break;
        case Step::focus:
          answers.push_back(notices.window_focused() ? "withdraw" : "keep");
          break;
      }
    }
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace tessaro
