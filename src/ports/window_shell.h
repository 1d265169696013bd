// The window shell: what the Launcher asks of the system's windowing and web
// view. A port implements these pieces:
//  - the event loop and the main-thread hand-off (WindowShell::run,
//    run_on_main, request_exit), with a worker pool for run_in_background;
//  - the window "main" (Window) and its close request (WindowEvent);
//  - the page view: it loads the application's page, hands every message the
//    page posts to the PageHost and runs the PageHost's scripts in the page
//    (run_script);
//  - the tray icon with its menu (build_tray, tray_shown);
//  - the end of the user's session, which the system announces in its own
//    way (ShellHandlers::session_end);
//  - the folder picker (platform/folder_picker.h).
// Which origin may talk, what a path serves and how answers are written are
// decided by portable code (shell/), not here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ports/folder_picker.h"
#include "runtime/app_handle.h"
#include "runtime/event_batches.h"

namespace tidewick::platform {

// A window as the handlers see it. Every operation may fail; the Launcher
// ignores failures, so none is reported. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  // Brings the window to the front with the keyboard focus when it is
  // visible and not minimized; otherwise does nothing.
  virtual void focus() = 0;
};

// The window events the Launcher acts on; the shell reports no others.
enum class WindowEvent { kCloseRequested };

// A click on the tray icon, with any button.
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick };
  Kind kind;
};

struct MenuItem {
  std::string id;  // comes back to the menu handler when the item is picked
  std::string text;
};

// A tray icon showing the application's built-in icon; its menu opens on a
// right click.
struct TrayIconSettings {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;  // plain, enabled items in this order
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayEvent& event)> on_event;
};

// Tells the page views of the shell apart.
using ViewId = std::uintptr_t;

// Where the page's messages go: the portable half of the page bridge. Main
// thread only.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Whether `uri` is one of the application's own pages: the only pages that
  // get the bridge script and that the view may show.
  virtual bool is_app_page(std::string_view uri) const = 0;
  // A message posted by the page shown in `view`, whose address is `page_uri`
  // at the time the message is served.
  virtual void receive(ViewId view, std::string_view page_uri, std::string_view message) = 0;
  // A message the view could not hand over as text (`message_json`: its JSON
  // form; `why`: what was wrong with it). It is not served; the call that
  // posted it, if it can be told, is answered with an error.
  virtual void refuse(ViewId view, std::string_view page_uri, std::string_view message_json,
                      std::string_view why) = 0;
  // `view` shows a new document, or is gone.
  virtual void forget(ViewId view) = 0;
  // Delivers events to the page's listeners, in order, at the cost of one.
  virtual void emit_all(const std::vector<runtime::PageEvent>& events) = 0;
};

struct ShellHandlers {
  // Run once on the main thread after the window exists and before it is
  // shown; an error ends start-up with a failure status.
  std::function<Status()> setup;
  std::function<void(Window& window, WindowEvent event)> window_event;
  // The user's session ends, or the system asks the Launcher to end (a
  // signal on Linux; the end-session messages on Windows, Restart Manager's
  // among them). `why` says which, for the log. Called on the main thread,
  // from set-up on; when it returns, the Engine has been told to quit.
  std::function<void(std::string_view why)> session_end;
  PageHost* page = nullptr;
};

// The exit status of an abandoned start-up.
inline constexpr int kStartupFailed = 1;

class WindowShell : public runtime::AppHandle {
 public:
  // Creates the window "main" with its page, runs the set-up step, shows the
  // window and runs the event loop until exit is requested. Returns the
  // process's exit status. Called on the main thread.
  virtual int run(ShellHandlers handlers) = 0;

  // nullptr when no window carries `label`. Main thread only.
  virtual Window* find_window(std::string_view label) = 0;

  // Builds the tray icon; its handlers are called on the main thread. Fails
  // when the icon or its menu cannot be made. Main thread only.
  virtual Status build_tray(TrayIconSettings settings) = 0;

  // Whether a tray host shows the icon now. Without one a hidden window
  // could never be brought back. Main thread only.
  virtual bool tray_shown() const = 0;

  virtual FolderPicker& folder_picker() = 0;

  // Runs `script` in the page of `view` if that view still shows one of the
  // application's own pages; otherwise drops it. Main thread only.
  virtual void run_script(ViewId view, const std::string& script) = 0;

  // Ends the event loop; run() then returns `code`. Main thread only.
  virtual void request_exit(int code) = 0;

  // The hidden window's one timer (shell/page_release_in_tray.h): runs `due` once
  // on the main thread after `delay`, unless cancel_timer() comes first;
  // starting it again replaces the pending one. Main thread only.
  virtual void start_timer(std::chrono::milliseconds delay, std::function<void()> due) = 0;
  virtual void cancel_timer() = 0;

  // Lets the page's web content go while the window is hidden: the view, and
  // the processes that show the page end; the window stays. Main thread only.
  virtual void release_page() = 0;
  // After release_page(): makes the page's view again in the window, with
  // the page's background until its first paint, and loads the start page.
  // Called before the window is shown. Main thread only.
  virtual void restore_page() = 0;
};

}  // namespace tidewick::platform
