// One call through the dispatcher, as a transport makes it: the command's
// name, a line feed, then its arguments as JSON text. Only the commands that
// neither start a program nor open anything are reachable; every other name
// meets the dispatcher's refusal of unknown commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dispatch.hpp"
#include "fuzz_check.hpp"
#include "types.hpp"

namespace {

using namespace tessaro;
namespace fs = std::filesystem;

// Commands whose bodies only read or write the state and its two files.
constexpr std::array<std::string_view, 8> kReachable = {
    "list_tasks",   "get_history",   "clear_history",        "delete_history_item",
    "get_settings", "save_settings", "default_download_dir", "cancel_download"};

// A folder of its own for HOME and the data files, made before any worker
// thread exists (an engine may fork after this), removed when the process ends.
struct Folder {
  fs::path path;
  Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessaro-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path / "share").c_str(), 1);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Folder& folder() {
  static Folder instance;
  return instance;
}

// The UI thread is this one; the runtime's worker runs async bodies. Made at
// the first input, in the process that runs the inputs.
struct Harness {
  asio::io_context ui;
  asio::executor_work_guard<asio::io_context::executor_type> ui_work{ui.get_executor()};
  Runtime runtime{1};
  App app;
  std::vector<Command> table;

  Harness() {
    spdlog::set_level(spdlog::level::off);
    Shell shell;
    shell.post_to_ui = [this](std::function<void()> job) { asio::post(ui, std::move(job)); };
    shell.emit = [](std::string_view, const Json& payload) { dump_compact(payload); };
    app = make_app(std::move(shell), runtime, folder().path / "data");
    for (const auto& command : command_table())
      if (std::ranges::find(kReachable, command.name) != kReachable.end()) table.push_back(command);
  }

  // Every input starts from the same state, so a finding replays alone.
  void reset() {
    AppSettings settings = default_settings();
    settings.output_dir = (folder().path / "out").string();
    app.state->settings.with([&](auto& s) { s = settings; });
    app.state->history.with([](auto& list) {
      list = {{.id = "a", .url = "https://example.com/a", .title = "甲", .mode = "视频 1080p"},
              {.id = "b",
               .url = "https://example.com/b",
               .title = "乙",
               .status = TaskStatus::failed,
               .mode = "音频 mp3",
               .created_at = 2,
               .finished_at = 3}};
    });
  }
};

Harness& harness() {
  static Harness instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  const std::string_view name = input.substr(0, feed);
  const std::string_view body =
      feed == std::string_view::npos ? std::string_view{} : input.substr(feed + 1);
  Json args = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Text that is not JSON still reaches the dispatcher, as a string value.
  if (args.is_discarded()) args = std::string(body);

  Harness& h = harness();
  h.reset();
  const auto settings_before = h.app.state->settings.copy();
  const auto history_before = h.app.state->history.copy();

  int replies = 0;
  std::optional<Outcome> outcome;
  dispatch(h.app, h.table, name, args, [&](Outcome o) {
    ++replies;
    outcome = std::move(o);
  });
  while (!outcome) h.ui.run_one();
  // A reply that came twice would have been posted by now too.
  h.ui.poll();
  FUZZ_CHECK(replies == 1);

  if (*outcome) {
    // Every answer crosses to the page as JSON text.
    dump_compact(**outcome);
  } else {
    FUZZ_CHECK(!outcome->error().message.empty());
    // Nothing is stored from a call that never ran its body.
    if (outcome->error().kind != FailureKind::failed) {
      FUZZ_CHECK(h.app.state->settings.copy() == settings_before);
      FUZZ_CHECK(h.app.state->history.copy() == history_before);
    }
  }
  // Saved settings read back from the file as they are held.
  if (*outcome && name == "save_settings") {
    std::ifstream in(h.app.state->settings_path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto saved = read_as<AppSettings>(Json::parse(text, nullptr, false));
    FUZZ_CHECK(saved.has_value());
    FUZZ_CHECK(*saved == h.app.state->settings.copy());
  }
  return 0;
}
