/*
 * Turns a close request into a hidden or minimized window and brings a hidden one back, telling
 * the page release, if there is one, of both changes.
 */
#include "shell/window_behaviour.h"

#include "config/app_config.h"
#include "runtime/main_thread.h"

namespace tidewick::shell {

void handle_window_event(WindowShell& shell, platform::Window& window, platform::WindowEvent event,
                         PageReleaseInTray* page) {
  runtime::assert_main_thread();
  if (event != platform::WindowEvent::kCloseRequested) return;
  if (shell.tray_shown()) {
    window.hide();
    if (page) page->window_hidden();
  } else {
    window.minimize();
  }
}

void show_main_window(WindowShell& shell, PageReleaseInTray* page) {
  runtime::assert_main_thread();
  platform::Window* window = shell.find_window(config::kMainWindowConfig.label);
  if (!window) return;
  // Comes before show(), because a page that was let go must be made again while the window is
  // still hidden.
  if (page) page->window_showing();
  window->show();
  window->focus();
}

}  // namespace tidewick::shell
