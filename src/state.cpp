#include "state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>

#include "helpers.hpp"
#include "process.hpp"

namespace tessaro {

namespace fs = std::filesystem;

std::size_t effective_download_limit(std::uint32_t max_concurrent) {
  if (max_concurrent == 0) return 1;
  return std::min<std::size_t>(max_concurrent, 16);
}

fs::path data_dir_from(const char* xdg_data_home, const char* home) {
  constexpr const char* kName = "TessaroDownloader";
#ifdef __APPLE__
  (void)xdg_data_home;
  if (home && *home) return fs::path(home) / "Library" / "Application Support" / kName;
#else
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (xdg_data_home && *xdg_data_home == '/') return fs::path(xdg_data_home) / kName;
  if (home && *home) return fs::path(home) / ".local" / "share" / kName;
#endif
  return fs::path(".tessaro");
}

fs::path data_dir() {
  auto home = home_dir();
  std::string home_text = home ? home->native() : std::string();
  return data_dir_from(std::getenv("XDG_DATA_HOME"), home ? home_text.c_str() : nullptr);
}

namespace {

struct FileRead {
  bool exists = false;
  std::optional<std::string> text;
};

FileRead read_file(const fs::path& path) {
  std::error_code ec;
  FileRead result;
  result.exists = fs::exists(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return result;
  result.text = std::move(buffer).str();
  return result;
}

template <class T>
std::optional<T> parse_file(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  auto value = read_as<T>(json);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A key that holds something its type cannot read goes, with a line in the
// log, so that the record around it still reads.
template <class T>
void drop_if_unreadable(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null() || read_as<T>(*it)) return;
  spdlog::warn("settings.json: unreadable \"{}\" ignored", key);
  object.erase(it);
}

// The settings file is read as any other, except that the keys added for
// lists and subtitles read as absent when broken (a hand edit, or another
// version's shape): one of them never costs every other setting. The
// command that saves settings still refuses such a value.
std::optional<AppSettings> parse_settings(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  if (json.is_object()) {
    drop_if_unreadable<bool>(json, "playlist_folder");
    drop_if_unreadable<SubtitlesOption>(json, "subtitles");
  }
  auto value = read_as<AppSettings>(json);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows up at the first save
}

std::string errno_text(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

fs::path backup_of(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

// Takes the rights of group and others away from one file or folder, and
// leaves the owner's as they are. The file is opened without following a
// link, so a link in the folder never lets this change something else, and
// without blocking, so a pipe put there cannot hold the save up.
void tighten(const fs::path& path, bool folder) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return;  // not there, or not ours to open: nothing to tighten
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
    spdlog::error("could not make {} private: {}", path.string(), std::strerror(errno));
  ::close(fd);
}

// Settings may hold a proxy's password and the history what was watched, so
// a data folder and files made by an earlier version with the usual modes
// become the owner's alone at the first save of a run. The files written
// from now on are made private from their creation (atomic_write).
void make_data_private(AppState& state) {
  if (state.data_made_private.exchange(true)) return;
  tighten(state.settings_path.parent_path(), /*folder=*/true);
  for (const fs::path* file :
       {&state.settings_path, &state.history_path, &state.queue_path, &state.tool_check_path}) {
    tighten(*file, /*folder=*/false);
    tighten(backup_of(*file), /*folder=*/false);
  }
}

// Keeps the unreadable original before the first save replaces it; a user's
// history must never vanish because one byte of it went bad. The copy is
// written like the files themselves, so it is private from its creation.
void keep_unreadable(bool& unreadable, const fs::path& path, Durability durability) {
  if (!unreadable) return;
  const fs::path backup = backup_of(path);
  auto original = read_file(path);
  if (!original.text) {
    spdlog::error("could not keep {}: the original cannot be read", backup.string());
  } else if (auto kept = atomic_write(backup, *original.text, durability); !kept) {
    spdlog::error("could not keep {}: {}", backup.string(), kept.error());
  }
  unreadable = false;
}

}  // namespace

std::shared_ptr<AppState> make_app_state(EventSink emit, const fs::path& dir, EndSink ended) {
  auto state = std::make_shared<AppState>();
  state->emit = std::move(emit);
  create_private_dir(dir);
  state->settings_path = dir / "settings.json";
  state->history_path = dir / "history.json";
  state->queue_path = dir / "queue.json";
  state->tool_check_path = dir / "tool_check.json";
  state->tools = {.latest_version =
                      [](std::optional<std::string> proxy) {
                        return ytdlp::latest_ytdlp_version(std::move(proxy));
                      },
                  .install =
                      [](ytdlp::InstallProgress on_progress, std::optional<std::string> proxy) {
                        return ytdlp::install_ytdlp(std::move(on_progress), std::move(proxy));
                      },
                  .find_runtime = {},
                  .now = unix_now};
  if (auto check_file = read_file(state->tool_check_path); check_file.text)
    state->tool_check.value = read_tool_check(*check_file.text, unix_now());

  auto settings_file = read_file(state->settings_path);
  auto settings = parse_settings(settings_file.text);
  state->settings_unreadable = settings_file.exists && !settings;
  state->settings.value = settings ? std::move(*settings) : default_settings();
  create_dirs(state->settings.value.output_dir);

  auto history_file = read_file(state->history_path);
  auto history = parse_file<std::vector<HistoryItem>>(history_file.text);
  state->history_unreadable = history_file.exists && !history;
  if (history) state->history.value = std::move(*history);

  // The queue is read once and then rewritten at every change, so a file
  // that cannot be read is moved out of the way at once rather than lost.
  auto queue_file = read_file(state->queue_path);
  auto queue = parse_file<std::vector<QueuedTask>>(queue_file.text);
  if (queue) {
    state->queued_at_start = std::move(*queue);
  } else if (queue_file.exists) {
    fs::path backup = backup_of(state->queue_path);
    // A rename keeps the mode, so the file is made private before it moves.
    tighten(state->queue_path, /*folder=*/false);
    std::error_code ec;
    fs::rename(state->queue_path, backup, ec);
    if (ec) spdlog::error("could not keep {}: {}", backup.string(), ec.message());
  }

  // The record hook holds the state weakly: jobs keep the downloads alive, and
  // the downloads must not keep the state that owns them.
  state->downloads = Downloads(
      {.emit = state->emit,
       .ended = std::move(ended),
       .record =
           [weak = std::weak_ptr<AppState>(state)](HistoryItem item, std::function<bool()> kept) {
             if (auto alive = weak.lock())
               push_history_then(*alive, std::move(item), std::move(kept));
           },
       .queue_changed =
           [weak = std::weak_ptr<AppState>(state)] {
             if (auto alive = weak.lock()) write_queue(*alive);
           },
       .find_runtime =
           [weak = std::weak_ptr<AppState>(state)]() -> asio::awaitable<std::optional<JsRuntime>> {
         auto alive = weak.lock();
         return ytdlp::find_runtime_with(alive ? alive->tools.find_runtime : nullptr);
       }},
      effective_download_limit(state->settings.value.max_concurrent));
  return state;
}

namespace {

// Pushes what the kernel holds of one file or folder out to the drive; 0 or
// the errno. On macOS fsync only hands the data to the drive, whose cache can
// still lose it in a power cut; F_FULLFSYNC asks the drive to write it out.
// Some file systems (network shares, FAT) refuse F_FULLFSYNC, and a plain
// fsync is then the best there is.
int flush_to_disk(int fd) {
#ifdef __APPLE__
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  int result = ::fsync(fd);
  while (result != 0 && errno == EINTR) result = ::fsync(fd);
  if (result == 0) return 0;
  // A file system that cannot flush at all has nothing further to give; every
  // save on it would fail otherwise.
  if (errno == EINVAL || errno == ENOTSUP) return 0;
  return errno;
}

// The folder's entry for the renamed file is only durable once the folder
// itself is flushed; until then a power cut can bring back the old name.
int flush_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = flush_to_disk(fd);
  ::close(fd);
  return err;
}

}  // namespace

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view bytes,
                                              Durability durability) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  // The temporary file is made afresh, readable by its owner only from the
  // start: a leftover of a save that was cut short could carry an earlier
  // version's looser mode, or be held open by someone who could read it
  // then, and a link planted in its place is not followed.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_text("无法写入", tmp, errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("无法写入", tmp, errno));
  // A half-written temporary file is of no use to anyone, and on a full disk
  // it holds the space the next save needs.
  auto fail = [&](const char* what, const fs::path& named, int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(what, named, err));
  };
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return fail("无法写入", tmp, written.error());
  }
  // File systems that delay allocation may otherwise put the rename on disk
  // before the data, and a power cut then leaves an empty or cut-short file
  // where the old one was.
  if (durability == Durability::flushed) {
    if (int err = flush_to_disk(fd); err != 0) {
      ::close(fd);
      return fail("无法写入", tmp, err);
    }
  }
  if (::close(fd) != 0) return fail("无法写入", tmp, errno);
  if (auto hook = before_rename_hook.load()) hook(path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("无法替换", path, errno);
  if (durability == Durability::flushed) {
    if (int err = flush_folder(path.parent_path()); err != 0)
      return std::unexpected(errno_text("无法写入", path, err));
  }
  return {};
}

namespace {

// One save, on the disk strand: the copy under the value's lock, then the
// write with no lock held.
std::expected<void, std::string> write_stored(AppState& state, StoredFile file) {
  switch (file) {
    case StoredFile::settings: {
      AppSettings copy = state.settings.copy();
      state.downloads.set_limit(effective_download_limit(copy.max_concurrent));
      std::string text = dump_indented(encode(copy));
      make_data_private(state);
      keep_unreadable(state.settings_unreadable, state.settings_path, state.durability);
      return atomic_write(state.settings_path, text, state.durability);
    }
    case StoredFile::history: {
      std::string text = dump_indented(encode(state.history.copy()));
      make_data_private(state);
      keep_unreadable(state.history_unreadable, state.history_path, state.durability);
      return atomic_write(state.history_path, text, state.durability);
    }
    case StoredFile::queue: {
      std::string text = dump_indented(encode(state.downloads.unfinished()));
      make_data_private(state);
      return atomic_write(state.queue_path, text, state.durability);
    }
    case StoredFile::tool_check: {
      ToolCheck check = state.tool_check.copy();
      Json json = Json::object();
      if (check.checked_at) json["checked_at"] = *check.checked_at;
      if (check.ytdlp_latest) json["ytdlp_latest"] = *check.ytdlp_latest;
      make_data_private(state);
      return atomic_write(state.tool_check_path, dump_indented(json), state.durability);
    }
  }
  return std::unexpected(std::string("无法写入: 未知文件"));
}

}  // namespace

void DiskStrand::post(std::function<void()> job) {
  asio::post(pool_, std::move(job));
}

std::atomic<BeforeRenameHook> before_rename_hook = nullptr;

void save_then(AppState& state, StoredFile file, Saved done) {
  state.disk.post([&state, file, done = std::move(done)] {
    std::expected<void, std::string> saved;
    // A save that throws still answers, or its caller would wait forever.
    try {
      saved = write_stored(state, file);
    } catch (const std::exception& e) {
      spdlog::error("save threw: {}", e.what());
      saved = std::unexpected(std::string("无法写入: ") + e.what());
    }
    done(std::move(saved));
  });
}

std::expected<void, std::string> save_now(AppState& state, StoredFile file) {
  // Already on the strand (a save's own follow-up), waiting for a later turn
  // would wait for itself.
  if (state.disk.running_here()) return write_stored(state, file);
  std::promise<std::expected<void, std::string>> promise;
  auto future = promise.get_future();
  save_then(state, file, [&promise](std::expected<void, std::string> saved) {
    promise.set_value(std::move(saved));
  });
  return future.get();
}

std::expected<void, std::string> save_settings(AppState& state) {
  return save_now(state, StoredFile::settings);
}

std::expected<void, std::string> save_history(AppState& state) {
  return save_now(state, StoredFile::history);
}

std::expected<void, std::string> save_queue(AppState& state) {
  return save_now(state, StoredFile::queue);
}

namespace {

void add_to_history(AppState& state, HistoryItem item) {
  state.history.with([&](auto& list) {
    list.insert(list.begin(), std::move(item));
    if (list.size() > kHistoryCap) list.resize(kHistoryCap);
  });
}

}  // namespace

void push_history(AppState& state, HistoryItem item) {
  add_to_history(state, std::move(item));
  if (auto saved = save_history(state); !saved)
    spdlog::error("history not saved: {}", saved.error());
}

void push_history_then(AppState& state, HistoryItem item, std::function<bool()> kept) {
  add_to_history(state, std::move(item));
  // The state outlives this job: its disk strand goes first when it goes, and
  // finishes every job. So the job uses the state by reference and never owns
  // it, or the state could end on its own strand's thread.
  save_then(state, StoredFile::history, [&state, kept = std::move(kept)](auto saved) {
    // A failed write is only logged, as for every save that nobody answers;
    // holding the task in the queue file would not make the next one succeed.
    if (!saved) spdlog::error("history not saved: {}", saved.error());
    if (kept && kept()) write_queue(state);
  });
}

ToolCheck read_tool_check(std::string_view text, std::int64_t now) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return {};
  auto at = json.find("checked_at");
  if (at == json.end() || !at->is_number_integer()) return {};
  const std::int64_t checked_at = at->get<std::int64_t>();
  // A time ahead of the clock would hold every check off until it passed.
  if (checked_at < 0 || checked_at > now) return {};
  ToolCheck check{.checked_at = checked_at, .ytdlp_latest = std::nullopt};
  if (auto latest = json.find("ytdlp_latest"); latest != json.end() && !latest->is_null()) {
    if (!latest->is_string()) return {};
    std::string version = latest->get<std::string>();
    if (!ytdlp::is_plain_ytdlp_version(version)) return {};
    check.ytdlp_latest = std::move(version);
  }
  return check;
}

std::expected<void, std::string> save_tool_check(AppState& state) {
  return save_now(state, StoredFile::tool_check);
}

InFlight::InFlight(AppState& state) : state_(state) {
  std::lock_guard lock(state_.activity.mutex);
  ++state_.activity.in_flight;
}

InFlight::~InFlight() {
  {
    std::lock_guard lock(state_.activity.mutex);
    --state_.activity.in_flight;
  }
  wake_idle_waiter(state_);
}

void wake_idle_waiter(AppState& state) {
  std::shared_ptr<Semaphore> gate;
  Semaphore::Ticket ticket = 0;
  {
    std::lock_guard lock(state.activity.mutex);
    gate = std::exchange(state.activity.gate, nullptr);
    ticket = state.activity.ticket;
  }
  if (gate) gate->abandon(ticket);
}

void write_queue(AppState& state) {
  if (auto saved = save_queue(state); !saved) spdlog::error("queue not saved: {}", saved.error());
  // A download that ended may be the last one the automatic update waits for.
  wake_idle_waiter(state);
}

void stop_children(AppState& state) {
  // An automatic update still waiting for a quiet moment gives up.
  {
    std::lock_guard lock(state.activity.mutex);
    state.activity.stopping = true;
  }
  wake_idle_waiter(state);
  // Frozen first, so the kills below cannot end a task; then written, so the
  // file holds every download that was still under way.
  state.downloads.freeze();
  if (auto saved = save_queue(state); !saved) spdlog::error("queue not saved: {}", saved.error());
  // Every child, download or probe, is registered by the spawner.
  kill_all_children();
}

}  // namespace tessaro
