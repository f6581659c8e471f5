/*
 * Starts programs in process groups of their own, captures their output and reaps them. spawn
 * prepares pipes, environment and attributes, then creates the child and records its pid in
 * live_groups under one hold of live_mutex. wait_exit or ~Child takes the pid out again after
 * reaping, and the two kill functions signal only groups still in that set. run_captured joins the
 * steps: spawn, read both streams to their end, then collect the exit status.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <sys/pidfd.h>
}

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hand_off.hpp"

extern char** environ;

namespace tessaro {

namespace {

// Group leaders that have not been reaped yet. While a leader is unreaped its
// pid cannot be reused, so signalling -pid always reaches our own group.
std::mutex live_mutex;
std::set<pid_t> live_groups;

// Called once the leader is reaped: its pid may then go to a stranger, so it must no longer be
// signalled.
void forget(pid_t pid) {
  std::lock_guard lock(live_mutex);
  live_groups.erase(pid);
}

std::string os_error(int err) {
  return std::strerror(err);
}

// Sole owner of a descriptor, with -1 for none; spawn's early returns rely on it to close the pipe
// ends.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Fd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    if (options.path_env && name == "PATH") continue;
    // A name listed in env loses its inherited entry whether or not it has a value. With A set to
    // "1" and B set to nothing, both are skipped here and only "A=1" is added below.
    if (options.env.contains(std::string(name))) continue;
    env.emplace_back(entry);
  }
  if (options.path_env) env.push_back("PATH=" + *options.path_env);
  for (const auto& [name, value] : options.env)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// Frees the posix_spawn objects on every path out of spawn().
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// si_status holds the exit code after a normal exit and the signal number otherwise: exit code 3
// gives {3, 0}, death by SIGKILL gives {-1, 9}.
ExitStatus decode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, 0};
  return {-1, info.si_status};
}

}  // namespace

// The order matters: kill_group needs the pid still registered, and without the kill the blocking
// waitid could last as long as the child cares to run. An interrupted wait is retried so that no
// zombie stays behind.
Child::~Child() {
  if (pid > 0 && !status) {
    kill_group(*this);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    forget(pid);
  }
  if (pidfd >= 0) ::close(pidfd);
}

std::expected<std::shared_ptr<Child>, std::string> spawn(const asio::any_io_executor& executor,
                                                         const SpawnOptions& options) {
  std::optional<Pipe> out, err;
  if (options.pipe_stdout) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    out = std::move(*p);
  }
  if (options.pipe_stderr) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    err = std::move(*p);
  }

  SpawnParts parts;
  if (!options.inherit_stdin)
    posix_spawn_file_actions_addopen(&parts.actions, 0, "/dev/null", O_RDONLY, 0);
  if (out) posix_spawn_file_actions_adddup2(&parts.actions, out->write.fd, 1);
  if (err) posix_spawn_file_actions_adddup2(&parts.actions, err->write.fd, 2);
  // Nothing of ours beyond the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);

  // A blocked mask and ignored signals survive exec, so both are reset; otherwise the child could
  // start deaf to signals that this program blocks or ignores.
  sigset_t no_signals, defaults;
  sigemptyset(&no_signals);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&parts.attr, &no_signals);
  posix_spawnattr_setsigdefault(&parts.attr, &defaults);
  // A group of its own, so cancel and quit can stop what the child starts too.
  posix_spawnattr_setpgroup(&parts.attr, 0);
  // The attributes set above take effect only when their flags are given here.
  posix_spawnattr_setflags(&parts.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(options.program.string());
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, because a later push_back could move the
  // strings and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto child = std::make_shared<Child>();
  {
    // Registered under the lock, so a quit that races with this start still
    // finds the new group.
    std::lock_guard lock(live_mutex);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.program.c_str(), &parts.actions, &parts.attr, argv.data(),
                           envp.data());
    // posix_spawn returns its error code instead of setting errno. The pid is still -1 here, so
    // ~Child has nothing to kill or reap.
    if (rc != 0) return std::unexpected(os_error(rc));
    child->pid = pid;
    live_groups.insert(pid);
  }
  child->pidfd = ::pidfd_open(child->pid, 0);
  if (child->pidfd < 0) return std::unexpected(os_error(errno));  // ~Child kills and reaps
  if (out) {
    // The parent's copy of the write end has to go, or read_all would never see the end of the
    // stream even after the child has exited.
    out->write.reset();
    child->out.emplace(executor, out->read.release());
  }
  if (err) {
    err->write.reset();
    child->err.emplace(executor, err->read.release());
  }
  return child;
}

asio::awaitable<ExitStatus> wait_exit(std::shared_ptr<Child> child) {
  if (child->status) co_return *child->status;
  auto executor = co_await asio::this_coro::executor;
  // The stream descriptor closes what it owns, so it gets a duplicate; child->pidfd stays open for
  // waitid below and for ~Child.
  asio::posix::stream_descriptor watch(executor, ::dup(child->pidfd));
  for (;;) {
    siginfo_t info{};
    info.si_pid = 0;
    const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child->pidfd), &info,
                            WEXITED | WNOHANG);
    if (rc == 0 && info.si_pid != 0) {
      forget(child->pid);
      child->status = decode(info);
      co_return *child->status;
    }
    // errno speaks only of a call that failed; a successful one with no pid
    // means the child still runs. Reaped elsewhere (ECHILD): nothing more to
    // learn.
    if (rc != 0 && errno != EINTR) {
      forget(child->pid);
      // The default status has code -1, so an exit that could not be observed does not count as
      // success. Setting it also keeps ~Child from waiting again.
      child->status = ExitStatus{};
      co_return *child->status;
    }
    // A pidfd turns readable when its process ends. The wait's result is not examined, since the
    // loop asks waitid again either way.
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::as_tuple(asio::use_awaitable));
  }
}

void kill_group(const Child& child) {
  if (child.pid <= 0 || child.status) return;
  std::lock_guard lock(live_mutex);
  // The negative pid addresses the whole group, and the lookup keeps a pid that was already
  // forgotten from being signalled.
  if (live_groups.contains(child.pid)) ::kill(-child.pid, SIGKILL);
}

asio::awaitable<std::string> read_all(asio::posix::stream_descriptor stream) {
  std::string data;
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Appended before the error is checked, so bytes that arrive together with one are kept. Any
    // error ends the reading, not just end of file, and the caller gets what was read so far.
    data.append(buffer.data(), n);
    if (ec) break;
  }
  co_return data;
}

asio::awaitable<std::expected<Captured, std::string>> run_captured(SpawnOptions options) {
  // Forced on whatever the caller chose, because both streams are dereferenced below.
  options.pipe_stdout = options.pipe_stderr = true;
  auto started = spawn(co_await asio::this_coro::executor, options);
  if (!started) co_return std::unexpected(started.error());
  std::shared_ptr<Child> child = std::move(*started);
  using namespace asio::experimental::awaitable_operators;
  auto [out, err] =
      co_await on_strand(read_all(std::move(*child->out)) && read_all(std::move(*child->err)));
  // Reached only after both pipes have closed, so a descendant that keeps one open delays the
  // result even when the child itself has ended.
  ExitStatus status = co_await wait_exit(child);
  co_return Captured{status, std::move(out), std::move(err)};
}

// Only signals: the entries stay until wait_exit or ~Child reaps each leader. It does not go
// through kill_group, which would lock live_mutex a second time and deadlock.
void kill_all_children() {
  std::lock_guard lock(live_mutex);
  for (pid_t group : live_groups) ::kill(-group, SIGKILL);
}

}  // namespace tessaro
