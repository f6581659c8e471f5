#include "download_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <spdlog/spdlog.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands.hpp"
#include "names.hpp"
#include "url.hpp"

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// The template a run uses: the request's, or the settings' (which a file
// written by hand or by an older version may hold).
const std::string& effective_template(const DownloadRequest& request, const AppSettings& settings) {
  return request.filename_template ? *request.filename_template : settings.filename_template;
}

// The folder checks every new task passes: the folder is acceptable, the
// file-name template cannot lead out of it, and the folder is there, created
// if need be (only once both are accepted).
std::expected<void, std::string> prepare_folder(const std::string& dir,
                                                std::string_view name_template) {
  if (auto valid = validate_output_dir(dir); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_filename_template(name_template); !valid)
    return std::unexpected(valid.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("无法创建下载目录: " + ec.message());
  return {};
}

}  // namespace

namespace {

// Every check a new task passes before it is recorded, in the order that
// matters: the address before anything else, so a refused address leaves no
// folder, task or child. A request of a list gets the list's folder below
// its own: the base folder passes the checks as any other, then the list's
// folder is made below it. The title is cleared once it has been applied, so
// the queue file and a retry, which start from the stored request, do not
// add the folder a second time.
std::expected<void, std::string> admit(DownloadRequest& request, const AppSettings& settings) {
  if (auto address = parse_web_address(request.url); !address)
    return std::unexpected(address.error());
  const std::string_view name_template = effective_template(request, settings);
  if (!request.playlist_title) return prepare_folder(request.output_dir, name_template);
  if (auto base = prepare_folder(request.output_dir, name_template); !base) return base;
  std::string dir = request.output_dir;
  if (!dir.ends_with('/')) dir += '/';
  dir += playlist_folder_name(*request.playlist_title);
  if (auto list = prepare_folder(dir, name_template); !list) return list;
  request.output_dir = std::move(dir);
  request.playlist_title.reset();
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> start_download(
    std::shared_ptr<AppState> state, DownloadRequest request) {
  AppSettings settings = state->settings.copy();
  if (auto admitted = admit(request, settings); !admitted)
    co_return std::unexpected(admitted.error());
  auto executor = co_await asio::this_coro::executor;
  co_return state->downloads.start(executor, std::move(request), std::move(settings));
}

asio::awaitable<std::expected<Json, std::string>> start_downloads(std::shared_ptr<AppState> state,
                                                                  std::vector<Json> requests) {
  Json answers = Json::array();
  if (requests.empty()) co_return answers;
  AppSettings settings = state->settings.copy();
  std::vector<DownloadRequest> admitted;
  // For each item: the index of its task among the admitted, or its refusal.
  std::vector<std::variant<std::size_t, std::string>> outcomes;
  outcomes.reserve(requests.size());
  for (const Json& item : requests) {
    auto request = read_as<DownloadRequest>(item);
    if (!request) {
      outcomes.emplace_back("请求无效: " + request.error());
    } else if (auto checked = admit(*request, settings); !checked) {
      outcomes.emplace_back(checked.error());
    } else {
      outcomes.emplace_back(admitted.size());
      admitted.push_back(std::move(*request));
    }
  }
  // The jobs of a batch join the limiter's line in the batch's order only if
  // they start one after another; a strand runs them so, as for the queue
  // brought back at start-up.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::vector<std::string> ids =
      state->downloads.start_all(strand, std::move(admitted), std::move(settings));
  for (auto& outcome : outcomes) {
    if (auto* index = std::get_if<std::size_t>(&outcome))
      answers.push_back(std::move(ids[*index]));
    else
      answers.push_back(Json::object({{"error", std::move(std::get<std::string>(outcome))}}));
  }
  co_return answers;
}

namespace {

// The mode a history label names, as mode_label writes it; nothing for a
// label this program does not write.
std::optional<DownloadMode> mode_from_label(std::string_view label) {
  constexpr std::string_view kSeparator = " · ";
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    std::size_t at = label.find(kSeparator, from);
    parts.emplace_back(label.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + kSeparator.size();
  }
  auto filled = [&] {
    return std::ranges::all_of(parts, [](const std::string& p) { return !p.empty(); });
  };
  if (parts[0] == "视频" && parts.size() == 3 && filled()) return VideoMode{parts[1], parts[2]};
  // Audio goes out at yt-dlp's best quality, as the page asks for it.
  if (parts[0] == "音频" && parts.size() == 2 && filled()) return AudioMode{parts[1], "0"};
  // A format selector may itself contain the separator.
  constexpr std::string_view kCustom = "自定义 · ";
  if (label.starts_with(kCustom) && label.size() > kCustom.size())
    return CustomMode{std::string(label.substr(kCustom.size()))};
  return std::nullopt;
}

}  // namespace

DownloadRequest rebuild_request(const HistoryItem& item, const AppSettings& settings) {
  DownloadMode mode = mode_from_label(item.mode).value_or(
      VideoMode{settings.default_quality, settings.default_container});
  // The subtitles the settings ask for now, as the page takes them for a new
  // request.
  return DownloadRequest{.url = item.url,
                         .title = item.title,
                         .thumbnail = item.thumbnail,
                         .mode = std::move(mode),
                         .output_dir = settings.output_dir,
                         .filename_template = settings.filename_template,
                         .subtitles = settings.subtitles.value_or(default_subtitles()),
                         .embed_metadata = settings.embed_metadata,
                         .embed_thumbnail = settings.embed_thumbnail,
                         .write_thumbnail = settings.write_thumbnail,
                         .speed_limit = settings.speed_limit,
                         .proxy = settings.proxy,
                         .cookies_from_browser = settings.cookies_from_browser,
                         .playlist_items = std::nullopt,
                         .extra_args = {}};
}

asio::awaitable<std::expected<std::string, std::string>> retry_download(
    std::shared_ptr<AppState> state, std::string task_id) {
  std::optional<DownloadRequest> request;
  if (auto origin = state->downloads.origin(task_id)) {
    if (!is_final(origin->status)) co_return std::unexpected(std::string("任务仍在进行中"));
    request = std::move(origin->request);
  } else {
    // A row of an earlier run: its request is gone with that run.
    auto item = state->history.with([&](const std::vector<HistoryItem>& list) {
      auto it = std::ranges::find(list, task_id, &HistoryItem::id);
      return it == list.end() ? std::nullopt : std::optional<HistoryItem>(*it);
    });
    if (!item) co_return std::unexpected(std::string("任务不存在"));
    request = rebuild_request(*item, state->settings.copy());
  }
  co_return co_await start_download(std::move(state), std::move(*request));
}

void resume_queue(AppState& state, const asio::any_io_executor& executor) {
  std::vector<QueuedTask> entries = std::exchange(state.queued_at_start, {});
  if (entries.empty()) return;
  AppSettings settings = state.settings.copy();
  // The jobs join the limiter's line in the order of the file only if they
  // start one after another; a strand runs them so.
  auto strand = asio::make_strand(executor);
  std::set<std::string> seen;
  for (auto& entry : entries) {
    // Only a file edited by hand names a task twice; one job per task.
    if (!seen.insert(entry.id).second) continue;
    std::optional<std::string> failure;
    const std::string& dir = entry.request.output_dir;
    // The queue file is as hostile as any outside text: an entry that a
    // start would refuse comes back failed instead of reaching yt-dlp.
    if (auto address = parse_web_address(entry.request.url); !address) {
      failure = address.error();
    } else if (auto valid = validate_output_dir(dir); !valid) {
      failure = valid.error();
    } else if (auto named = validate_filename_template(effective_template(entry.request, settings));
               !named) {
      failure = named.error();
    } else if (std::error_code ec; !fs::is_directory(dir, ec)) {
      // The folder was there when the task began; a folder that has gone
      // since (removed, or a drive no longer mounted) is not made anew behind
      // the user's back. A retry makes it, as any new download does.
      if (!ec)
        ec = std::make_error_code(fs::exists(dir, ec) ? std::errc::not_a_directory
                                                      : std::errc::no_such_file_or_directory);
      failure = "无法创建下载目录: " + ec.message();
    }
    state.downloads.restore(strand, std::move(entry), settings, std::move(failure));
  }
  if (auto saved = save_queue(state); !saved) spdlog::error("queue not saved: {}", saved.error());
}

asio::awaitable<std::expected<void, std::string>> cancel_download(std::shared_ptr<AppState> state,
                                                                  std::string task_id) {
  co_await state->downloads.cancel(std::move(task_id));
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaro
