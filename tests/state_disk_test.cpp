// Saves on a full disk and in a read-only folder, for real: a tiny tmpfs
// mounted in a private mount namespace of a child process, so nothing outside
// the child ever sees it. Its own executable, because the child is forked and
// a fork is only sound while the process has a single thread.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// The child's exit status when the system does not let it have mounts of its own.
constexpr int kNoPrivateMounts = 77;

// What the child found wrong, one line each; it cannot use the test
// framework's assertions, whose results would stay in the child.
struct Findings {
  std::vector<std::string> lines;
  void expect(bool ok, const std::string& what) {
    if (!ok) lines.push_back(what);
  }
};

bool write_proc_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Gives the child mounts of its own and a 64 KiB tmpfs on `mount_point`; the
// answer is empty, or why the system did not allow it. As root a mount
// namespace is enough; otherwise a user namespace of our own grants the right
// to mount inside it.
std::string enter_private_mounts(const fs::path& mount_point) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "user namespace maps could not be written";
  }
  // Without this, mounts below would propagate back into the real tree.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private: ") + std::strerror(errno);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    return std::string("mounting a tmpfs: ") + std::strerror(errno);
  return {};
}

struct ChildResult {
  bool skipped = false;
  std::string report;
};

// Runs `body` in a forked child that has a tmpfs of its own on `mount_point`
// and hands back what it wrote to the report pipe.
ChildResult run_on_private_tmpfs(const fs::path& mount_point,
                                 const std::function<void(Findings&)>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string text;
    int code = 0;
    if (std::string refused = enter_private_mounts(mount_point); !refused.empty()) {
      text = refused;
      code = kNoPrivateMounts;
    } else {
      Findings findings;
      body(findings);
      for (const auto& line : findings.lines) text += line + "\n";
      code = findings.lines.empty() ? 0 : 1;
    }
    (void)::write(pipe_fds[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateMounts) {
    result.skipped = true;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << (WIFSIGNALED(status)
                          ? "child killed by signal " + std::to_string(WTERMSIG(status))
                          : "child found faults")
                  << ":\n"
                  << result.report;
  }
  return result;
}

HistoryItem item(std::string id, std::string title = "t") {
  return HistoryItem{.id = std::move(id),
                     .url = "https://example.com",
                     .title = std::move(title),
                     .status = TaskStatus::completed,
                     .mode = "视频 1080p",
                     .created_at = 1};
}

std::vector<fs::path> temporary_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path());
  return found;
}

// The body of the test, run inside the child with the tmpfs mounted.
void saves_on_a_full_disk_and_a_read_only_folder(Findings& check, const fs::path& mount_point) {
  const fs::path dir = mount_point / "data";
  auto state = make_app_state(nullptr, dir);
  for (int i = 0; i < 3; ++i) state->history.value.push_back(item("h" + std::to_string(i)));
  check.expect(save_history(*state).has_value(), "the first history save failed");
  check.expect(save_settings(*state).has_value(), "the first settings save failed");

  // Each case changes one file's value and saves it; every save must fail,
  // leave the file as the last good save wrote it and leave no temporary file.
  const std::string huge(100 * 1024, 'x');  // more than the whole tmpfs holds
  // A download folder that start-up may create: inside the test's own home,
  // never on the real system.
  const fs::path small_dir = mount_point.parent_path() / "small";
  struct Case {
    const char* name;
    bool read_only;  // the folder is remounted read-only before this case
    std::function<void(AppState&)> change;
    std::function<std::expected<void, std::string>(AppState&)> save;
    fs::path AppState::*file;
  };
  const std::vector<Case> cases = {
      {"history larger than the free space", false,
       [&](AppState& s) { s.history.value.insert(s.history.value.begin(), item("big", huge)); },
       [](AppState& s) { return save_history(s); }, &AppState::history_path},
      {"settings larger than the free space", false,
       [&](AppState& s) { s.settings.value.output_dir = huge; },
       [](AppState& s) { return save_settings(s); }, &AppState::settings_path},
      {"history in a read-only folder", true,
       [](AppState& s) { s.history.value = {item("small")}; },
       [](AppState& s) { return save_history(s); }, &AppState::history_path},
      {"settings in a read-only folder", true,
       [](AppState& s) {
         s.settings.value = default_settings();
         s.settings.value.theme = "dark";
       },
       [](AppState& s) { return save_settings(s); }, &AppState::settings_path},
  };
  bool remounted = false;
  for (const auto& c : cases) {
    if (c.read_only && !remounted) {
      remounted =
          ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
      check.expect(remounted, std::string("remounting read-only: ") + std::strerror(errno));
      if (!remounted) return;
    }
    const fs::path file = (*state).*c.file;
    const std::string before = read_text(file);
    c.change(*state);
    auto saved = c.save(*state);
    check.expect(!saved, std::string(c.name) + ": the save succeeded");
    if (!saved)
      check.expect(saved.error().find(file.stem().string()) != std::string::npos,
                   std::string(c.name) + ": the message does not name the file: " + saved.error());
    check.expect(read_text(file) == before, std::string(c.name) + ": the old file changed");
    check.expect(temporary_files(dir).empty(),
                 std::string(c.name) + ": a temporary file was left behind");

    // The failure left nothing in the way: a small save of the same file
    // still succeeds while the folder is writable.
    if (!c.read_only) {
      if (c.file == &AppState::history_path) {
        state->history.value.erase(state->history.value.begin());
        check.expect(save_history(*state).has_value(),
                     std::string(c.name) + ": no room for a small save afterwards");
      } else {
        state->settings.value.output_dir = small_dir.string();
        check.expect(save_settings(*state).has_value(),
                     std::string(c.name) + ": no room for a small save afterwards");
      }
    }
  }
  // What a restart reads is what the last good saves wrote.
  auto reread = make_app_state(nullptr, dir);
  check.expect(reread->history.copy().size() == 3, "the history read back is not the saved one");
  check.expect(reread->settings.copy().output_dir == small_dir.string(),
               "the settings read back are not the saved ones");
}

TEST(StateOnDisk, FullDiskAndReadOnlyFolderNeverDamageTheOldFile) {
  test::TempHome home;
  const fs::path mount_point = home.path / "mnt";
  fs::create_directories(mount_point);
  auto result = run_on_private_tmpfs(mount_point, [&](Findings& check) {
    saves_on_a_full_disk_and_a_read_only_folder(check, mount_point);
  });
  if (result.skipped) GTEST_SKIP() << "no private tmpfs here: " << result.report;
}

}  // namespace
}  // namespace tessaro
