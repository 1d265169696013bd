// What the Launcher asks of the platform's webview window shell: the window
// "main", the tray icon with its menu, the folder picker, and the event loop
// that carries page messages, window events and tray events to the handlers
// given at start-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/command_dispatcher.h"

namespace tidewick::engine {
class FolderPicker;
}

namespace tidewick::shell {

class UpdateFacility;
class ProcessFacility;

// A window as the handlers see it. Every operation may fail; the Launcher
// ignores failures, so none is reported.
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

// A click on the tray icon. The XEmbed tray reports no pointer movement.
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick };
  Kind kind;
  unsigned button = 0;  // 1 left, 2 middle, 3 right
};

struct MenuItem {
  std::string id;  // comes back to the menu handler when the item is picked
  std::string text;
};

// A tray icon showing the application's default window icon.
struct TrayIconSettings {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;  // plain, enabled items in this order
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayEvent& event)> on_event;
};

// Called for every command the page invokes, on the event loop's thread.
using CommandHandler =
    std::function<void(std::string_view name, const nlohmann::json& args, Reply reply)>;

// What the page may reach besides events: its commands and the two
// facilities' operations.
struct PageOperations {
  CommandHandler invoke;
  UpdateFacility* update = nullptr;
  ProcessFacility* process = nullptr;
};

struct ShellHandlers {
  // Run once on the event loop's thread after the windows exist; an error
  // ends start-up with a failure status.
  std::function<Status()> setup;
  std::function<void(Window& window, WindowEvent event)> window_event;
  PageOperations page;
};

class WindowShell : public AppHandle {
 public:
  // Creates the configured window, runs the set-up step and then the event
  // loop until exit is requested. Returns the process's exit status.
  virtual int run(ShellHandlers handlers) = 0;

  // nullptr when no window carries `label`.
  virtual Window* find_window(std::string_view label) = 0;

  // Builds the tray icon; handlers are called on the event loop's thread.
  virtual Status build_tray(TrayIconSettings settings) = 0;

  // Whether a tray host shows the icon now. Without one a hidden window
  // could never be brought back.
  virtual bool tray_shown() const = 0;

  virtual engine::FolderPicker& folder_picker() = 0;
};

}  // namespace tidewick::shell
