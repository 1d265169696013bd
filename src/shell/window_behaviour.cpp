#include "shell/window_behaviour.h"

namespace tidewick::shell {

void handle_window_event(WindowShell& shell, Window& window, WindowEvent event) {
  if (event != WindowEvent::kCloseRequested) return;
  if (shell.tray_shown()) {
    window.hide();
  } else {
    window.minimize();
  }
}

void show_main_window(WindowShell& shell) {
  Window* window = shell.find_window(kMainWindow);
  if (!window) return;
  window->show();
  window->focus();
}

}  // namespace tidewick::shell
