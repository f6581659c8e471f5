// The data folder's lock between real processes: a forked child holds it or
// asks for it. Its own executable, because a fork is only sound while the
// process has a single thread.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tessaro {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root = test::make_temp_dir("tessaro-instance");
  fs::path data = root / "share" / "TessaroDownloader";
  ~Folder() {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
};

// A child that takes the lock, says on a pipe whether it got it ('1') or was
// turned away ('0'), and then waits to be killed.
struct Holder {
  pid_t pid = -1;
  char answer = '?';

  explicit Holder(const fs::path& dir) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      auto lock = lock_data_dir(dir);
      char c = lock ? '1' : '0';
      if (::write(ends[1], &c, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    if (::read(ends[0], &answer, 1) != 1) answer = '?';
    ::close(ends[0]);
  }
  void kill_hard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Holder() { kill_hard(); }
};

TEST(DataDirLock, AnotherProcessIsTurnedAwayUntilTheOwnerIsKilled) {
  Folder folder;
  Holder owner(folder.data);
  ASSERT_EQ(owner.answer, '1');
  // The owner made the missing folder and its lock file.
  EXPECT_TRUE(fs::is_regular_file(folder.data / kLockFileName));

  auto second = lock_data_dir(folder.data);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "Tessaro下载器 已在运行（数据目录 " + folder.data.string() + " 已被另一个实例占用）");
  // The turned-away attempt left the lock file as it was: empty.
  EXPECT_EQ(fs::file_size(folder.data / kLockFileName), 0u);

  owner.kill_hard();
  auto third = lock_data_dir(folder.data);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->held());
}

TEST(DataDirLock, TheOwnerTurnsAwayAChildAndItsOwnSecondAttempt) {
  Folder folder;
  auto owner = lock_data_dir(folder.data);
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE(owner->held());
  Holder child(folder.data);
  EXPECT_EQ(child.answer, '0');
  // A second open of the file is a second owner, even in the same process.
  EXPECT_FALSE(lock_data_dir(folder.data));

  // Released when the object goes. The forked child shares the owner's open
  // file (a fork without exec keeps descriptors), so it goes first.
  child.kill_hard();
  *owner = DataDirLock();
  EXPECT_TRUE(lock_data_dir(folder.data));
}

// A program started by the owner (yt-dlp, a web process) must not carry the
// lock on after the owner lets go of it.
TEST(DataDirLock, AProgramStartedByTheOwnerDoesNotKeepTheFolder) {
  Folder folder;
  auto owner = lock_data_dir(folder.data);
  ASSERT_TRUE(owner) << owner.error();
  // posix_spawn directly, not our spawner, which closes stray descriptors on
  // its own: the descriptor itself must not be inherited.
  pid_t sleeper = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ), 0);
  *owner = DataDirLock();
  auto next = lock_data_dir(folder.data);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_TRUE(next) << "the spawned program kept the folder locked";
}

// A folder that cannot hold the lock file does not stop the program: it runs
// unguarded, as the saves there fail anyway.
TEST(DataDirLock, AFolderWithoutRoomForTheLockLetsTheProgramRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  Folder folder;
  fs::create_directories(folder.data);
  fs::permissions(folder.data, fs::perms::owner_read | fs::perms::owner_exec);
  auto lock = lock_data_dir(folder.data);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(lock->held());
}

TEST(DataDirLock, AFileInThePlaceOfTheFolderLetsTheProgramRun) {
  Folder folder;
  fs::create_directories(folder.data.parent_path());
  std::ofstream(folder.data) << "not a folder";
  auto lock = lock_data_dir(folder.data);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(lock->held());
}

// Links on the command line go by the link box's rule for pasted text.
TEST(LaunchUrls, KeepsTheHttpAddressesOfEveryArgumentAsWritten) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    Args expected;
  };
  for (const auto& c : std::vector<Case>{
           {{}, {}},
           {{"https://www.bilibili.com/video/BV1xx411c7mD?p=2&t=30#reply"},
            {"https://www.bilibili.com/video/BV1xx411c7mD?p=2&t=30#reply"}},
           // One argument may hold several, split like a paste: commas, blanks, lines.
           {{"http://127.0.0.1:9/a,http://127.0.0.1:9/b  "
             "http://127.0.0.1:9/c\n\r\thttps://x.test/d"},
            {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c",
             "https://x.test/d"}},
           // Order across arguments, and a repeat once per occurrence.
           {{"https://x.test/2", "https://x.test/1", "https://x.test/2"},
            {"https://x.test/2", "https://x.test/1", "https://x.test/2"}},
           // Kept as written, not in the parser's normal form.
           {{"HTTPS://Example.COM", "https://例子.测试/路径"},
            {"HTTPS://Example.COM", "https://例子.测试/路径"}},
           // What a file manager, a mail link or a stray word would bring.
           {{"file:///home/me/clip.mp4", "/home/me/clip.mp4", "ftp://x.test/f", "mailto:a@x.test",
             "javascript:alert(1)", "www.example.com", "看这个", "", " , "},
            {}},
           // Not an address at all, though it starts like one.
           {{"http://", "https://exa mple.com"}, {"https://exa"}},
           {{"视频：https://x.test/v，好看"}, {}},
       }) {
    EXPECT_EQ(launch_urls(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tessaro
