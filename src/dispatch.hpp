// Start-up and command dispatch: the switchboard between the transports
// (the window's ipc scheme, the loopback HTTP bridge) and the command bodies.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/seam.hpp"
#include "state.hpp"
#include "types.hpp"

namespace tessaro {

// The worker threads that run async commands and download jobs.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::jthread> workers;

  explicit Runtime(unsigned threads = 2);
  ~Runtime();
  // Stops and joins the workers; what they were running is abandoned. Shells
  // call it before their window or bridge goes away, since async bodies call
  // the shell's functions, which refer to it.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
};

// What a command body sees: the platform, the shared state and the runtime.
struct App {
  Shell shell;
  std::shared_ptr<AppState> state;
  asio::io_context* io = nullptr;
};

// The result of a command body: its JSON value or one user-facing message.
using Result = std::expected<Json, std::string>;

enum class Mode { sync, async };

// Why a call did not succeed. `refused` and `unknown` never ran a body.
enum class FailureKind { failed, refused, unknown };
struct Failure {
  FailureKind kind;
  std::string message;
};
using Outcome = std::expected<Json, Failure>;
using Reply = std::function<void(Outcome)>;

using SyncBody = std::function<Result(App&)>;
using AsyncBody = std::function<asio::awaitable<Result>(App&)>;
// A body that changes the state on the calling (UI) thread and names the file
// to write; the call is answered (null) once the disk strand has written it.
using SavingBody = std::function<std::expected<StoredFile, std::string>(App&)>;
// A body bound to its already-read arguments.
using Bound = std::variant<SyncBody, AsyncBody, SavingBody>;

struct Command {
  std::string_view name;
  Mode mode;
  // Reads the arguments by key; on success gives the body to run. Empty for a
  // command that is not built yet: such a call is refused like an unknown name.
  std::function<std::expected<Bound, std::string>(const Json& args)> bind;
};

// Every command, in the page's order.
std::span<const Command> command_table();

// Routes one call. A sync body runs here, on the calling (UI) thread; an async
// one runs on the runtime and its reply is handed back through post_to_ui. A
// saving body makes its change here and its file is written on the disk
// strand, whose answer is handed back through post_to_ui; saves answer in the
// order they were called.
// `reply` is called exactly once.
void dispatch(App& app, std::string_view name, const Json& args, Reply reply);
// The same over another table (tests use one with commands of their own).
void dispatch(App& app, std::span<const Command> commands, std::string_view name, const Json& args,
              Reply reply);

// Logging to standard error, level from TESSARO_LOG (errors only by default).
void init_logging();

// Builds the state and wires events; the setup step both transports run.
// `ended` hears each download's end, on whichever thread it ends.
App make_app(Shell shell, Runtime& runtime, const std::filesystem::path& data_directory,
             EndSink ended = {});

}  // namespace tessaro
