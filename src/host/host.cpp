#include "host/host.hpp"

#include <iostream>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "instance.hpp"
#include "tools.hpp"

namespace tessaro::host {

void NoticeDesk::download_ended(const DownloadEnded& ended) {
  auto end = download_end(ended);
  if (!end) return;
  bool focused = engine_.focused();
  spdlog::debug("download ended while the window {}",
                focused ? "had the focus" : "was in the background");
  if (notices_.add(*end, ended.title, focused) && !cancel_timer_)
    cancel_timer_ = engine_.after(kNoticeBatch, [this] { show(); });
}

void NoticeDesk::show() {
  cancel_timer_ = nullptr;
  auto notice = notices_.flush();
  if (!notice) return;
  engine_.show_notice(*notice);
  spdlog::debug("notice shown: {} / {}", notice->title, notice->body);
}

// Back in the window, the person sees every download there; a notice about
// them would only be stale.
void NoticeDesk::window_focused() {
  stop();
  if (notices_.window_focused()) engine_.withdraw_notice();
}

void NoticeDesk::stop() {
  if (auto cancel = std::exchange(cancel_timer_, nullptr)) cancel();
}

EndSink end_sink(Engine& engine, std::weak_ptr<NoticeDesk> desk) {
  auto post = engine.shell.post_to_ui;
  return [post, desk = std::move(desk)](const DownloadEnded& ended) {
    post([desk, ended] {
      if (auto alive = desk.lock()) alive->download_ended(ended);
    });
  };
}

int run(Runtime& runtime, const std::function<std::expected<Engine, std::string>()>& build) {
  // Another program may still own the data folder: a `--serve`, or a window
  // on another session bus or on none. Taken before the setup step reads the
  // files, and held until this returns, after the last save. A second program
  // on the folder leaves it untouched.
  auto owner = lock_data_dir(data_dir());
  if (!owner) {
    std::cerr << owner.error() << '\n';
    return 1;
  }
  auto built = build();
  if (!built) {
    spdlog::error("{}", built.error());
    std::cerr << "error while running Tessaro下载器: " << built.error() << '\n';
    return 1;
  }
  Engine& engine = *built;

  std::shared_ptr<NoticeDesk> desk;
  EndSink ended;
  if (engine.tells_desktop()) {
    desk = std::make_shared<NoticeDesk>(engine);
    engine.on_focus([weak = std::weak_ptr<NoticeDesk>(desk)] {
      if (auto alive = weak.lock()) alive->window_focused();
    });
    ended = end_sink(engine, desk);
  }

  // The setup step: the state exists before the page can make its first call.
  std::optional<App> app = make_app(engine.shell, runtime, data_dir(), std::move(ended));
  engine.attach(*app);
  // Off the interface thread and after a pause: the check for a newer yt-dlp
  // never delays the page's first calls.
  start_tool_upkeep(app->state, runtime.io.get_executor());
  engine.run();

  if (desk) desk->stop();
  if (engine.close) engine.close();
  stop_children(*app->state);
  // Async commands call the engine's functions, which refer to the front end;
  // the workers are stopped first so none of them can still reach it.
  runtime.stop();
  // The children's output is read on threads of the jobs' own, which the
  // runtime's stop leaves running until their pipes end; none may still
  // send an event once the front end goes.
  app->state->downloads.hush();
  desk.reset();
  app.reset();
  return 0;
}

}  // namespace tessaro::host
