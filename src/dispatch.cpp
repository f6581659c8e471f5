#include "dispatch.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>

#include "commands.hpp"
#include "desktop.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "hand_off.hpp"
#include "proxy.hpp"
#include "tools.hpp"

namespace tessaro {

Runtime::Runtime(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { io.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work.reset();
  io.stop();
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

// The items of a list argument, each left as JSON for the body to read on
// its own, so that one item it cannot read does not refuse the others. Kept
// beside the other readers in this namespace, where read_args finds it.
struct JsonItems {
  std::vector<Json> items;
};

Decoded decode(const Json& j, JsonItems& out) {
  if (!j.is_array()) return std::unexpected(std::string("应为数组"));
  out.items.assign(j.begin(), j.end());
  return {};
}

namespace {

// Turns a body's typed answer into the JSON the transports send.
template <class T>
Result to_result(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Result>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, Done>) {
    if (!value) return std::unexpected(value.error());
    return Json(nullptr);
  } else if constexpr (requires {
                         value.has_value();
                         value.error();
                       }) {
    if (!value) return std::unexpected(value.error());
    return encode(*value);
  } else {
    return encode(value);
  }
}

template <class... Args, std::size_t... I>
std::expected<std::tuple<Args...>, std::string> read_args(
    const Json& args, const std::array<std::string_view, sizeof...(Args)>& keys,
    std::index_sequence<I...>) {
  std::tuple<Args...> values;
  std::string error;
  [[maybe_unused]] auto take = [&](std::string_view key, auto& slot) {
    if (!error.empty()) return;
    auto it = args.find(key);
    using Slot = std::remove_cvref_t<decltype(slot)>;
    if constexpr (requires {
                    slot.has_value();
                    typename Slot::value_type;
                  }) {
      // An optional argument: missing (or null, which is how some callers
      // leave a value out) means absent; any other value must read as the type.
      if (it == args.end() || it->is_null()) return;
      typename Slot::value_type inner{};
      if (auto ok = decode(*it, inner); !ok)
        error = "参数 \"" + std::string(key) + "\" 无效: " + ok.error();
      else
        slot = std::move(inner);
    } else if (it == args.end()) {
      error = "缺少参数 \"" + std::string(key) + "\"";
    } else if (auto ok = decode(*it, slot); !ok) {
      error = "参数 \"" + std::string(key) + "\" 无效: " + ok.error();
    }
  };
  (take(keys[I], std::get<I>(values)), ...);
  if (!error.empty()) return std::unexpected(error);
  return values;
}

// A command whose body runs on the UI thread: `body(AppState&, Args...)`, or
// `body(App&, Args...)` when it needs the platform.
template <class... Args, class F>
Command sync_command(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys,
                     F body) {
  return {name, Mode::sync, [keys, body](const Json& args) -> std::expected<Bound, std::string> {
            auto values = read_args<Args...>(args, keys, std::index_sequence_for<Args...>{});
            if (!values) return std::unexpected(values.error());
            return Bound{SyncBody([body, values = std::move(*values)](App& app) {
              return std::apply(
                  [&](const auto&... a) {
                    // Bodies that need the platform take the App; the rest the state.
                    if constexpr (std::is_invocable_v<F, App&, const Args&...>)
                      return to_result(body(app, a...));
                    else
                      return to_result(body(*app.state, a...));
                  },
                  values);
            })};
          }};
}

// Runs an async body on a worker thread. Its frame owns the body, a copy of
// the App and the arguments, so nothing it refers to can go away before it.
template <class F, class Values>
asio::awaitable<Result> run_async_body(F body, App app, Values values) {
  co_return to_result(
      co_await std::apply([&](const auto&... a) { return body(app, a...); }, values));
}

// A command whose body runs on the worker threads: `body(App&, Args...)`
// returns an awaitable of the command's answer.
template <class... Args, class F>
Command async_command(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys,
                      F body) {
  return {name, Mode::async, [keys, body](const Json& args) -> std::expected<Bound, std::string> {
            auto values = read_args<Args...>(args, keys, std::index_sequence_for<Args...>{});
            if (!values) return std::unexpected(values.error());
            return Bound{AsyncBody([body, values = std::move(*values)](App& app) {
              return run_async_body(body, app, values);
            })};
          }};
}

// A command whose change is made on the UI thread and whose file is then
// written on the disk strand: `body(AppState&, Args...)` names the file, or
// refuses. It answers through post_to_ui, like an async command, so the UI
// thread never waits for the drive.
template <class... Args, class F>
Command saving_command(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys,
                       F body) {
  return {name, Mode::async, [keys, body](const Json& args) -> std::expected<Bound, std::string> {
            auto values = read_args<Args...>(args, keys, std::index_sequence_for<Args...>{});
            if (!values) return std::unexpected(values.error());
            return Bound{SavingBody([body, values = std::move(*values)](
                                        App& app) -> std::expected<StoredFile, std::string> {
              return std::apply([&](const auto&... a) { return body(*app.state, a...); }, values);
            })};
          }};
}

// An install's progress, as "install://progress" events.
ytdlp::InstallProgress install_progress(App& app) {
  return [state = app.state](const Json& payload) {
    if (state->emit) state->emit("install://progress", payload);
  };
}

const std::vector<Command>& table() {
  static const std::vector<Command> commands = {
      async_command<>("check_ytdlp", {}, [](App& app) { return check_ytdlp(*app.state); }),
      async_command<>("check_updates", {}, [](App& app) { return check_updates(app.state); }),
      async_command<std::string, std::optional<bool>>(
          "probe_url", {"url", "playlist"},
          [](App& app, const std::string& url, const std::optional<bool>& playlist) {
            return probe_url(*app.state, url, playlist.value_or(false));
          }),
      async_command<>("install_ytdlp", {},
                      [](App& app) {
                        return ytdlp::install_ytdlp(install_progress(app), tool_proxy(*app.state));
                      }),
      async_command<>("install_deno", {},
                      [](App& app) {
                        return ytdlp::install_deno(install_progress(app), tool_proxy(*app.state));
                      }),
      async_command<DownloadRequest>("start_download", {"request"},
                                     [](App& app, const DownloadRequest& request) {
                                       return start_download(app.state, request);
                                     }),
      async_command<JsonItems>("start_downloads", {"requests"},
                               [](App& app, const JsonItems& requests) {
                                 return start_downloads(app.state, requests.items);
                               }),
      async_command<std::string>(
          "cancel_download", {"taskId"},
          [](App& app, const std::string& id) { return cancel_download(app.state, id); }),
      async_command<std::string>(
          "retry_download", {"taskId"},
          [](App& app, const std::string& id) { return retry_download(app.state, id); }),
      sync_command<>("list_tasks", {}, [](AppState& s) { return list_tasks(s); }),
      sync_command<>("get_history", {}, [](AppState& s) { return get_history(s); }),
      saving_command<>("clear_history", {}, [](AppState& s) { return change_clear_history(s); }),
      saving_command<std::string>(
          "delete_history_item", {"id"},
          [](AppState& s, const std::string& id) { return change_delete_history_item(s, id); }),
      sync_command<>("get_settings", {}, [](AppState& s) { return get_settings(s); }),
      saving_command<AppSettings>(
          "save_settings", {"settings"},
          [](AppState& s, const AppSettings& settings) { return change_settings(s, settings); }),
      sync_command<>("default_download_dir", {}, [](AppState&) { return default_download_dir(); }),
      async_command<>("pick_directory", {}, [](App& app) { return pick_directory(app.shell); }),
      sync_command<std::string>(
          "open_file", {"path"},
          [](App& app, const std::string& path) { return open_file(app.shell, *app.state, path); }),
      sync_command<std::string>("reveal_in_finder", {"path"},
                                [](App& app, const std::string& path) {
                                  return reveal_in_finder(app.shell, *app.state, path);
                                }),
      sync_command<std::string>(
          "open_external", {"url"},
          [](App& app, const std::string& url) { return open_external(app.shell, url); }),
      async_command<std::string>(
          "test_cookies", {"browser"},
          [](App& app, const std::string& browser) { return test_cookies(*app.state, browser); }),
      async_command<>("detect_proxy", {}, [](App&) { return proxy::detect_all(); }),
  };
  return commands;
}

Outcome from_result(Result result) {
  if (result) return std::move(*result);
  return std::unexpected(Failure{FailureKind::failed, std::move(result.error())});
}

}  // namespace

std::span<const Command> command_table() {
  return table();
}

void dispatch(App& app, std::string_view name, const Json& args, Reply reply) {
  dispatch(app, table(), name, args, std::move(reply));
}

void dispatch(App& app, std::span<const Command> commands, std::string_view name, const Json& args,
              Reply reply) {
  // Names only: arguments can carry a proxy password.
  spdlog::debug("command {}", name);
  auto command = std::ranges::find(commands, name, &Command::name);
  if (command == commands.end() || !command->bind) {
    reply(std::unexpected(Failure{FailureKind::unknown, "未知命令: " + std::string(name)}));
    return;
  }
  if (!args.is_object()) {
    reply(std::unexpected(
        Failure{FailureKind::refused, "命令 " + std::string(name) + " 的参数必须是 JSON 对象"}));
    return;
  }
  // Reading the arguments runs outside the bodies' guard below, and a reader
  // that throws must still end as a refusal rather than take the process down.
  std::expected<Bound, std::string> bound;
  try {
    bound = command->bind(args);
  } catch (const std::exception& e) {
    bound = std::unexpected(std::string(e.what()));
  }
  if (!bound) {
    reply(std::unexpected(Failure{FailureKind::refused,
                                  "命令 " + std::string(name) + " 的参数无效: " + bound.error()}));
    return;
  }
  if (auto* body = std::get_if<SyncBody>(&*bound)) {
    Result result;
    try {
      result = (*body)(app);
    } catch (const std::exception& e) {
      spdlog::error("command {} threw: {}", name, e.what());
      result = std::unexpected(std::string("内部错误: ") + e.what());
    }
    reply(from_result(std::move(result)));
    return;
  }
  if (auto* body = std::get_if<SavingBody>(&*bound)) {
    std::expected<StoredFile, std::string> file;
    try {
      file = (*body)(app);
    } catch (const std::exception& e) {
      spdlog::error("command {} threw: {}", name, e.what());
      file = std::unexpected(std::string("内部错误: ") + e.what());
    }
    if (!file) {
      reply(from_result(std::unexpected(std::move(file.error()))));
      return;
    }
    // The strand answers saves in the order it was handed them, and the UI
    // thread runs what is posted to it in order, so the answers keep the
    // calls' order.
    save_then(*app.state, *file,
              [post = app.shell.post_to_ui,
               reply = std::move(reply)](std::expected<void, std::string> saved) mutable {
                post([reply = std::move(reply), saved = std::move(saved)]() mutable {
                  reply(from_result(to_result(std::move(saved))));
                });
              });
    return;
  }
  // A body may be a coroutine lambda, whose captures live in the lambda object
  // rather than in its frame, so the body is kept until its coroutine ends.
  auto body = std::make_shared<AsyncBody>(std::move(std::get<AsyncBody>(*bound)));
  auto post = app.shell.post_to_ui;
  asio::co_spawn(
      *app.io, (*body)(app),
      [body, post, reply = std::move(reply), name = std::string(name)](std::exception_ptr error,
                                                                       Result result) mutable {
        if (error)
          result = std::unexpected("内部错误: " + log_escaped(error, "command " + name + " threw"));
        post([reply = std::move(reply), result = std::move(result)]() mutable {
          reply(from_result(std::move(result)));
        });
      });
}

void init_logging() {
  auto logger = spdlog::stderr_color_mt("tessaro");
  spdlog::set_default_logger(logger);
  spdlog::level::level_enum level = spdlog::level::err;
  if (const char* wanted = std::getenv("TESSARO_LOG"); wanted && *wanted) {
    auto parsed = spdlog::level::from_str(wanted);
    // from_str answers "off" for names it does not know; only "off" means off.
    if (parsed != spdlog::level::off || std::strcmp(wanted, "off") == 0) level = parsed;
  }
  spdlog::set_level(level);
}

App make_app(Shell shell, Runtime& runtime, const std::filesystem::path& data_directory,
             EndSink ended) {
  App app{std::move(shell), nullptr, &runtime.io};
  // Events may be raised on any thread; they reach the page from the UI thread.
  auto post = app.shell.post_to_ui;
  auto emit = app.shell.emit;
  EventSink sink = [post, emit](std::string_view name, const Json& payload) {
    post([emit, name = std::string(name), payload] { emit(name, payload); });
  };
  app.state = make_app_state(std::move(sink), data_directory, std::move(ended));
  // The downloads the last run left unfinished carry on before the page's
  // first call, so its first task list already shows them.
  resume_queue(*app.state, runtime.io.get_executor());
  return app;
}

}  // namespace tessaro
