// The window, its page view and the tray as the portable code sees them:
// what every system's windowing hands to the window shell (shell/window_shell.h)
// and the shell hands to the Launcher's handlers.
//  - the window "main" (Window) and its close request (WindowEvent);
//  - the page view's side of the page bridge (PageHost): every message the
//    page posts goes to it, and its scripts run in the page;
//  - the tray icon with its menu (TrayIconSettings).
// Which origin may talk, what a path serves and how answers are written are
// decided by portable code (shell/), not here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tidewick::platform
