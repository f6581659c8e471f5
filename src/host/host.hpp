// The app host: what every front end shares. It owns the life of a run (the
// data folder's lock, the application, the ordered quit) and the desktop
// notices for downloads that end in the background. A front end supplies
// only an Engine: the narrow set of things a window system (or the browser
// bridge) does for it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "dispatch.hpp"
#include "host/notices.hpp"

namespace tessaro::host {

// Everything the host needs from a front end. The checklist for a new window
// system lives in docs/architecture.md ("The engine interface"). The
// interface thread is the one that runs `run`.
struct Engine {
  // The services the core calls: post_to_ui, emit (the engine may deliver the
  // events to the page in batches, in their order), the openers and the
  // folder dialog.
  Shell shell;
  // The application exists: from now on the engine may take calls (a window
  // loads its page, the bridge accepts connections). Called on the interface
  // thread before `run`; the application outlives the loop.
  std::function<void(App& app)> attach;
  // Runs the interface loop until the front end quits (its window closes,
  // a signal, or `quit`).
  std::function<void()> run;
  // Asks the loop to end; callable from the interface thread.
  std::function<void()> quit;
  // After the loop: lets go of what the front end showed (the window, with
  // the page's process) and of events still waiting for delivery.
  std::function<void()> close;

  // Desktop notices. An engine without them leaves these empty and the host
  // never tells the desktop anything.
  // Shows the one notice, replacing the one shown before; clicking it
  // brings the window to the front.
  std::function<void(const DesktopNotice& notice)> show_notice;
  std::function<void()> withdraw_notice;
  // Whether the window has the focus now.
  std::function<bool()> focused;
  // Installs the function the engine calls, on the interface thread, each
  // time the window gains the focus.
  std::function<void(std::function<void()> gained)> on_focus;
  // Runs `job` once on the interface thread after `delay`; the answer cancels
  // it if it has not run yet.
  std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> job)>
      after;

  bool tells_desktop() const {
    return show_notice && withdraw_notice && focused && on_focus && after;
  }
};

// The notice decisions against an engine: fed each download's end and each
// time the window gains the focus, on the interface thread; decides whether
// and when the engine shows or withdraws its notice.
class NoticeDesk {
 public:
  explicit NoticeDesk(Engine& engine) : engine_(engine) {}
  ~NoticeDesk() { stop(); }
  NoticeDesk(const NoticeDesk&) = delete;
  NoticeDesk& operator=(const NoticeDesk&) = delete;

  void download_ended(const DownloadEnded& ended);
  void window_focused();
  // Cancels a batch still waiting for its notice (the run is ending).
  void stop();

 private:
  void show();

  Engine& engine_;
  EndNotices notices_;
  std::function<void()> cancel_timer_;
};

// A download's end on any thread, brought to `desk` on the engine's interface
// thread; dropped once the desk is gone.
EndSink end_sink(Engine& engine, std::weak_ptr<NoticeDesk> desk);

// One run of the application in a front end, from the lock to the quit:
// takes the data folder (a second program on it gets a line on stderr and
// status 1), builds the engine (`build`; its error is said on stderr, status
// 1), makes the application with the engine's services, starts the tool
// upkeep, runs the loop and quits in order: the engine closes, the children
// are stopped, then the runtime, then the application goes. Answers the
// program's exit status.
int run(Runtime& runtime, const std::function<std::expected<Engine, std::string>()>& build);

}  // namespace tessaro::host
