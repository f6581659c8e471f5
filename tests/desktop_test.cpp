// The desktop commands against a recording Shell, called the way the page
// calls them: by name, through dispatch.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "state.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using FolderAnswer = std::expected<std::optional<std::string>, std::string>;
using AnswerFolder = std::function<void(FolderAnswer)>;

// What the commands asked of the platform.
struct Asked {
  std::string function;
  std::string argument;
  bool operator==(const Asked&) const = default;
};
void PrintTo(const Asked& a, std::ostream* os) {
  *os << a.function << "(" << ::testing::PrintToString(a.argument) << ")";
}

// A desktop that records each request and answers as the test says. The
// runtime comes first so that everything holding the picker's channel (UI
// jobs, kept answers) is gone before the executor the channel uses.
struct Desktop {
  Runtime runtime{1};
  asio::io_context ui;
  asio::executor_work_guard<asio::io_context::executor_type> ui_work{ui.get_executor()};

  std::vector<Asked> asked;
  std::optional<std::string> opener_error;
  // Behaves as the folder picker; it receives the function that answers.
  std::function<void(AnswerFolder)> picker;
  std::optional<std::thread::id> picker_thread;
  // How many of the next UI jobs are thrown away, as a shell does once its
  // loop has ended.
  int ui_jobs_to_drop = 0;

  App app;

  Desktop() {
    Shell shell;
    shell.post_to_ui = [this](std::function<void()> job) {
      if (ui_jobs_to_drop > 0)
        --ui_jobs_to_drop;
      else
        asio::post(ui, std::move(job));
    };
    shell.emit = [](std::string_view, const Json&) {};
    auto opener = [this](std::string function) {
      return [this, function](const std::string& argument) -> std::expected<void, std::string> {
        asked.push_back({function, argument});
        if (opener_error) return std::unexpected(*opener_error);
        return {};
      };
    };
    shell.open_uri = opener("open_uri");
    shell.open_path = opener("open_path");
    shell.reveal = opener("reveal");
    shell.pick_folder = [this](AnswerFolder answer) {
      picker_thread = std::this_thread::get_id();
      picker(std::move(answer));
    };
    app = App{std::move(shell), std::make_shared<AppState>(), &runtime.io};
  }

  // Records `path` as the file of a finished download, as the history does.
  void downloaded(const std::string& path) {
    app.state->history.value.push_back({.id = "t" + std::to_string(app.state->history.value.size()),
                                        .url = "https://example.com/",
                                        .title = "t",
                                        .output_path = path,
                                        .status = TaskStatus::completed,
                                        .mode = "视频 · 1080 · mp4",
                                        .created_at = 0});
  }

  // Dispatches and runs the stand-in UI loop (this thread) until the reply.
  Outcome call(std::span<const Command> table, std::string_view name, const Json& args) {
    return test::call_on_ui(app, ui, table, name, args);
  }
  Outcome call(std::string_view name, const Json& args) {
    return call(command_table(), name, args);
  }
};

// The expected answer: null, or this failure text.
using Expected = std::optional<std::string>;

void expect_outcome(const Outcome& outcome, const Expected& failure, const std::string& label) {
  if (!failure) {
    ASSERT_TRUE(outcome) << label << ": " << outcome.error().message;
    EXPECT_TRUE(outcome->is_null()) << label << ": " << outcome->dump();
    return;
  }
  ASSERT_FALSE(outcome) << label << ": " << outcome->dump();
  EXPECT_EQ(outcome.error().kind, FailureKind::failed) << label;
  EXPECT_EQ(outcome.error().message, *failure) << label;
}

TEST(DesktopCommands, ChecksAndMessagesBeforeTheOpener) {
  test::TempHome home;
  const fs::path clip = home.path / "videos" / "clip.mp4";
  test::write_text(clip, "not really a video");
  const fs::path folder = clip.parent_path();
  const fs::path gone = home.path / "videos" / "gone.mp4";
  const fs::path dangling = home.path / "videos" / "dangling.mp4";
  fs::create_symlink(gone, dangling);
  // A NUL cuts the text short for the system: this one would stat clip.mp4.
  const std::string with_nul = clip.string() + "\0.part"s;

  struct Case {
    std::string label;
    std::string command;
    Json args;
    std::optional<std::string> opener_error;  // what the platform answers
    std::vector<Asked> asked;
    Expected failure;
  };
  // Downloads name these; `other` is there but no download made it.
  const std::vector<std::string> recorded = {clip.string(),     folder.string(), gone.string(),
                                             dangling.string(), "gone/clip.mp4", with_nul};
  const fs::path other = home.path / "videos" / "other.mp4";
  test::write_text(other, "someone else's file");
  const std::string not_opened = "只能打开下载任务或历史记录中的文件";
  const std::string not_shown = "只能在文件管理器中显示下载任务或历史记录中的文件";
  const std::string not_http = "仅允许 http/https 链接（当前: ";
  const std::vector<Case> cases = {
      // open_external: the parser is only a gate; the text goes on as written.
      {"capital scheme",
       "open_external",
       {{"url", "HTTPS://Example.COM/Watch?v=1"}},
       {},
       {{"open_uri", "HTTPS://Example.COM/Watch?v=1"}},
       {}},
      {"default port kept as written",
       "open_external",
       {{"url", "http://example.com:80/a/../b"}},
       {},
       {{"open_uri", "http://example.com:80/a/../b"}},
       {}},
      {"file link", "open_external", {{"url", "file:///etc/passwd"}}, {}, {}, not_http + "file）"},
      {"mail link",
       "open_external",
       {{"url", "mailto:someone@example.com"}},
       {},
       {},
       not_http + "mailto）"},
      {"script link",
       "open_external",
       {{"url", "JavaScript:alert(1)"}},
       {},
       {},
       not_http + "javascript）"},
      {"no scheme",
       "open_external",
       {{"url", "example.com/watch?v=1"}},
       {},
       {},
       "无效链接: relative URL without a base"},
      {"empty", "open_external", {{"url", ""}}, {}, {}, "无效链接: relative URL without a base"},
      {"no host", "open_external", {{"url", "https://"}}, {}, {}, "无效链接: empty host"},
      {"port too big",
       "open_external",
       {{"url", "https://example.com:65536/"}},
       {},
       {},
       "无效链接: invalid port number"},
      {"bad IPv4",
       "open_external",
       {{"url", "http://1.2.3.256/"}},
       {},
       {},
       "无效链接: invalid IPv4 address"},
      {"bad IPv6",
       "open_external",
       {{"url", "http://[::1/"}},
       {},
       {},
       "无效链接: invalid IPv6 address"},
      {"opener fails",
       "open_external",
       {{"url", "https://example.com/"}},
       "没有默认浏览器",
       {{"open_uri", "https://example.com/"}},
       "没有默认浏览器"},

      // open_file: the path must be there (through links); the message holds it as given.
      {"existing file",
       "open_file",
       {{"path", clip.string()}},
       {},
       {{"open_path", clip.string()}},
       {}},
      {"existing folder",
       "open_file",
       {{"path", folder.string()}},
       {},
       {{"open_path", folder.string()}},
       {}},
      {"missing file",
       "open_file",
       {{"path", gone.string()}},
       {},
       {},
       "文件不存在: " + gone.string()},
      {"missing relative path",
       "open_file",
       {{"path", "gone/clip.mp4"}},
       {},
       {},
       "文件不存在: gone/clip.mp4"},
      {"dangling link",
       "open_file",
       {{"path", dangling.string()}},
       {},
       {},
       "文件不存在: " + dangling.string()},
      {"embedded NUL", "open_file", {{"path", with_nul}}, {}, {}, "文件不存在: " + with_nul},
      {"opener fails",
       "open_file",
       {{"path", clip.string()}},
       "没有关联的应用程序",
       {{"open_path", clip.string()}},
       "没有关联的应用程序"},

      // Only what a task or history item names, exactly as written there.
      {"unrecorded file", "open_file", {{"path", other.string()}}, {}, {}, not_opened},
      {"system file", "open_file", {{"path", "/etc/hostname"}}, {}, {}, not_opened},
      {"recorded file written otherwise",
       "open_file",
       {{"path", folder.string() + "/./clip.mp4"}},
       {},
       {},
       not_opened},
      {"unrecorded file", "reveal_in_finder", {{"path", other.string()}}, {}, {}, not_shown},
      {"system folder", "reveal_in_finder", {{"path", "/etc"}}, {}, {}, not_shown},

      // reveal_in_finder: a file's folder, anything else itself.
      {"file shows its folder",
       "reveal_in_finder",
       {{"path", clip.string()}},
       {},
       {{"reveal", folder.string()}},
       {}},
      {"folder shows itself",
       "reveal_in_finder",
       {{"path", folder.string()}},
       {},
       {{"reveal", folder.string()}},
       {}},
      {"missing path shows itself",
       "reveal_in_finder",
       {{"path", gone.string()}},
       "No such file or directory",
       {{"reveal", gone.string()}},
       "No such file or directory"},
  };

  for (const auto& c : cases) {
    Desktop d;
    for (const auto& path : recorded) d.downloaded(path);
    d.opener_error = c.opener_error;
    auto outcome = d.call(c.command, c.args);
    std::string label = c.command + " / " + c.label;
    expect_outcome(outcome, c.failure, label);
    EXPECT_EQ(d.asked, c.asked) << label;
  }
}

TEST(PickDirectory, AnswersOfThePickerBecomeTheCommandsAnswer) {
  const std::string closed = make_error_code(asio::experimental::error::channel_closed).message();
  struct Case {
    std::string label;
    std::function<void(AnswerFolder)> picker;
    int ui_jobs_to_drop = 0;
    std::optional<Json> value;  // the answer, or
    std::string failure;        // the failure text
  };
  const std::vector<Case> cases = {
      {"chosen", [](AnswerFolder a) { a("/home/user/视频"s); }, 0, Json("/home/user/视频")},
      {"bytes that are not UTF-8", [](AnswerFolder a) { a("/data/caf\xe9"s); }, 0,
       Json("/data/caf\xef\xbf\xbd")},
      {"cancelled", [](AnswerFolder a) { a(std::nullopt); }, 0, Json(nullptr)},
      {"picker error",
       [](AnswerFolder a) { a(std::unexpected("对话框无法打开"s)); },
       0,
       {},
       "对话框无法打开"},
      {"picker never answers", [](AnswerFolder) {}, 0, {}, closed},
      {"UI job discarded", [](AnswerFolder a) { a("/never"s); }, 1, {}, closed},
  };
  for (const auto& c : cases) {
    Desktop d;
    d.picker = c.picker;
    d.ui_jobs_to_drop = c.ui_jobs_to_drop;
    auto outcome = d.call("pick_directory", Json::object());
    if (c.value) {
      ASSERT_TRUE(outcome) << c.label << ": " << outcome.error().message;
      EXPECT_EQ(*outcome, *c.value) << c.label;
    } else {
      ASSERT_FALSE(outcome) << c.label;
      EXPECT_EQ(outcome.error().kind, FailureKind::failed) << c.label;
      EXPECT_EQ(outcome.error().message, c.failure) << c.label;
    }
  }
  EXPECT_FALSE(closed.empty());
}

TEST(PickDirectory, DialogRunsOnTheUiThreadAndTheWaitHoldsNoWorker) {
  Desktop d;  // one worker thread only
  std::optional<AnswerFolder> open_dialog;
  d.picker = [&](AnswerFolder answer) { open_dialog = std::move(answer); };

  std::optional<Outcome> picked;
  dispatch(d.app, "pick_directory", Json::object(), [&](Outcome o) { picked = std::move(o); });
  while (!open_dialog) d.ui.run_one();
  EXPECT_EQ(d.picker_thread, std::this_thread::get_id());

  // While the user looks at the dialog, another async command still runs.
  std::vector<Command> table(command_table().begin(), command_table().end());
  table.push_back(
      {"ping", Mode::async, [](const Json&) -> std::expected<Bound, std::string> {
         return Bound{AsyncBody([](App&) -> asio::awaitable<Result> { co_return Json("pong"); })};
       }});
  auto pong = d.call(table, "ping", Json::object());
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, "pong");
  EXPECT_FALSE(picked);

  (*open_dialog)("/srv/media"s);
  while (!picked) d.ui.run_one();
  ASSERT_TRUE(*picked);
  EXPECT_EQ(**picked, "/srv/media");
}

}  // namespace
}  // namespace tessaro
