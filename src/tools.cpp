#include "tools.hpp"

#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro {

namespace {

std::int64_t now_of(const AppState& state) {
  return state.tools.now ? state.tools.now() : unix_now();
}

std::chrono::sys_days day_of(std::int64_t unix_seconds) {
  return std::chrono::floor<std::chrono::days>(
      std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
}

void log_failure(std::exception_ptr error) {
  log_escaped(error, "yt-dlp upkeep ended with an exception");
}

// Waits until no download, probe or cookie test is under way; false when the
// application is quitting instead. It sleeps until one of them ends and then
// looks again, never on a timer.
asio::awaitable<bool> wait_until_quiet(AppState& state) {
  for (;;) {
    std::shared_ptr<Semaphore> gate;
    Semaphore::Ticket ticket = 0;
    bool stopping = false;
    {
      std::lock_guard lock(state.activity.mutex);
      stopping = state.activity.stopping;
      if (!stopping && (state.activity.in_flight > 0 || state.downloads.any_unfinished())) {
        // A semaphore without permits: only the abandoning of this ticket
        // (wake_idle_waiter) ends the wait.
        gate = std::make_shared<Semaphore>(0);
        ticket = Semaphore::new_ticket();
        state.activity.gate = gate;
        state.activity.ticket = ticket;
      }
    }
    if (stopping) co_return false;
    if (!gate) co_return true;
    co_await gate->async_acquire(ticket, asio::as_tuple(asio::use_awaitable));
  }
}

// Starts the automatic update without waiting for it, when it is wanted.
void update_if_wanted(const std::shared_ptr<AppState>& state, const YtDlpStatus& status,
                      const asio::any_io_executor& executor) {
  if (!wants_auto_update(state->settings.copy(), status)) return;
  asio::co_spawn(executor, auto_update(state), log_failure);
}

asio::awaitable<void> upkeep(std::shared_ptr<AppState> state, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (check_due(state->tool_check.copy(), now_of(*state))) co_await check_latest(state);
  // Also without a check: the last one's answer, kept in the check file, may
  // already call the private copy outdated.
  const YtDlpStatus status = co_await check_ytdlp(*state);
  update_if_wanted(state, status, co_await asio::this_coro::executor);
}

}  // namespace

bool outdated(const std::optional<std::string>& version, const std::optional<std::string>& latest,
              std::chrono::sys_days today) {
  if (!version) return false;
  auto mine = ytdlp::parse_ytdlp_version(*version);
  if (!mine) return false;
  if (latest) {
    if (auto newest = ytdlp::parse_ytdlp_version(*latest)) return *mine < *newest;
  }
  using namespace std::chrono;
  const year_month_day date{year(static_cast<int>((*mine)[0])), month((*mine)[1]), day((*mine)[2])};
  if (!date.ok()) return false;
  return today - sys_days(date) > kOutdatedAge;
}

std::optional<std::string> tool_proxy(AppState& state) {
  auto proxy = state.settings.with([](const AppSettings& s) { return s.proxy; });
  if (proxy && proxy->empty()) proxy.reset();
  return proxy;
}

bool check_due(const ToolCheck& check, std::int64_t now) {
  // A check stamped after now means the clock went back; waiting for it to
  // catch up could take any time, so the check is due.
  return !check.checked_at || *check.checked_at > now ||
         now - *check.checked_at >= kToolCheckSpacing;
}

void add_update_facts(AppState& state, YtDlpStatus& status,
                      const std::optional<std::string>& ytdlp_path) {
  status.latest_version = state.tool_check.with([](const ToolCheck& c) { return c.ytdlp_latest; });
  status.outdated =
      status.installed && outdated(status.version, status.latest_version, day_of(now_of(state)));
  // The private copy is the one an update replaces; a configured file wins
  // over it (find_binary) and is never replaced, even when it names the
  // same place.
  const auto own = ytdlp::private_tool_path();
  const bool configured = ytdlp_path && !ytdlp_path->empty() && status.path == *ytdlp_path;
  status.managed =
      status.installed && own && status.path == lossy_utf8(own->native()) && !configured;
}

asio::awaitable<YtDlpStatus> check_ytdlp(AppState& state) {
  auto [ytdlp_path, ffmpeg_path] =
      state.settings.with([](const auto& s) { return std::pair(s.ytdlp_path, s.ffmpeg_path); });
  YtDlpStatus status = co_await ytdlp::check_status(ytdlp_path, std::move(ffmpeg_path));
  add_update_facts(state, status, ytdlp_path);
  co_return status;
}

asio::awaitable<void> check_latest(std::shared_ptr<AppState> state) {
  std::optional<std::string> latest;
  if (state->tools.latest_version)
    latest = co_await state->tools.latest_version(tool_proxy(*state));
  // The answer is outside text: only a plain version date is kept.
  if (latest && !ytdlp::is_plain_ytdlp_version(*latest)) latest.reset();
  if (!latest) spdlog::info("no newer yt-dlp release could be learned");
  const std::int64_t now = now_of(*state);
  state->tool_check.with([&](ToolCheck& c) { c = {.checked_at = now, .ytdlp_latest = latest}; });
  if (auto saved = save_tool_check(*state); !saved)
    spdlog::error("tool check not saved: {}", saved.error());
}

asio::awaitable<YtDlpStatus> check_updates(std::shared_ptr<AppState> state) {
  co_await check_latest(state);
  YtDlpStatus status = co_await check_ytdlp(*state);
  update_if_wanted(state, status, co_await asio::this_coro::executor);
  co_return status;
}

bool wants_auto_update(const AppSettings& settings, const YtDlpStatus& status) {
  return settings.auto_update_tools.value_or(true) && status.managed.value_or(false) &&
         status.outdated.value_or(false) && status.latest_version.has_value();
}

Json tool_updated_payload(std::string_view version) {
  return Json{{"tool", "yt-dlp"}, {"version", std::string(version)}};
}

asio::awaitable<void> auto_update(std::shared_ptr<AppState> state) {
  if (state->updating.exchange(true)) co_return;
  struct ClearWhenDone {
    std::atomic<bool>& flag;
    ~ClearWhenDone() { flag = false; }
  } clear_when_done{state->updating};
  // A running yt-dlp would keep its open file when the installer renames the
  // new one over it; waiting until nothing uses the tool also keeps a run from
  // asking one version for its options and then starting another.
  if (!co_await wait_until_quiet(*state)) co_return;
  // Looked at again: the settings, the tool in use or its version may have
  // changed during the wait.
  YtDlpStatus before = co_await check_ytdlp(*state);
  if (!wants_auto_update(state->settings.copy(), before) || !state->tools.install) co_return;
  auto installed = co_await state->tools.install([](const Json&) {}, tool_proxy(*state));
  if (!installed) {
    spdlog::warn("automatic yt-dlp update failed: {}", installed.error());
    co_return;
  }
  YtDlpStatus after = co_await check_ytdlp(*state);
  const std::string version = after.version.value_or(before.latest_version.value_or(""));
  spdlog::info("yt-dlp updated to {}", version);
  if (state->emit) state->emit("tools://updated", tool_updated_payload(version));
}

void start_tool_upkeep(std::shared_ptr<AppState> state, const asio::any_io_executor& executor,
                       std::chrono::milliseconds delay) {
  asio::co_spawn(executor, upkeep(std::move(state), delay), log_failure);
}

}  // namespace tessaro
