// Child processes: our own small spawner over posix_spawn and pidfd, awaited
// with Asio. Every child leads a new process group, gets only the descriptors
// we hand it, and is killed with its whole group when its handle goes away
// while it still runs, or when the application quits.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace tessaro {

namespace asio = boost::asio;

struct SpawnOptions {
  std::filesystem::path program;  // run as given: no PATH search
  std::vector<std::string> args;  // argv[1..]
  // Replaces PATH in the otherwise inherited environment.
  std::optional<std::string> path_env;
  // Further variables by name: a value replaces the inherited one, nothing
  // removes it. This is how a secret reaches a child without its command
  // line, which every local user can read; the environment only the owner can.
  std::map<std::string, std::optional<std::string>> env;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  bool inherit_stdin = false;  // otherwise /dev/null
};

struct ExitStatus {
  int code = -1;   // exit code, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return signal == 0 && code == 0; }
};

struct Child {
  pid_t pid = -1;  // also the process-group id
  int pidfd = -1;
  std::optional<asio::posix::stream_descriptor> out;
  std::optional<asio::posix::stream_descriptor> err;
  std::optional<ExitStatus> status;  // set once reaped

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group and reaps the child when it was never waited for.
  ~Child();
};

// Starts the program; the error is the operating system's text. The handle is
// shared so that a coroutine waiting for the child can own it too.
std::expected<std::shared_ptr<Child>, std::string> spawn(const asio::any_io_executor& executor,
                                                         const SpawnOptions& options);

// Waits, without blocking a thread, for the child to end and reaps it.
asio::awaitable<ExitStatus> wait_exit(std::shared_ptr<Child> child);

// SIGKILL to the child's whole group (what yt-dlp started, ffmpeg included).
// Does nothing once the child has been reaped.
void kill_group(const Child& child);

// Reads a stream to its end; the reader owns the stream while it reads.
asio::awaitable<std::string> read_all(asio::posix::stream_descriptor stream);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};
// Runs to completion, reading both streams together so that neither pipe can
// fill up and stall the child.
asio::awaitable<std::expected<Captured, std::string>> run_captured(SpawnOptions options);

// Kills the group of every child still running; used when the application quits.
void kill_all_children();

}  // namespace tessaro
