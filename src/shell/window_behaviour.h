// How the window "main" behaves: closing it only takes it off the screen, and
// the show action brings it back.
#pragma once

#include "shell/page_release_in_tray.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

// The window-event handler: a close request hides the window; the page keeps
// its state. With no tray host showing the icon, a hidden window could never
// come back, so the window is minimized instead. Other events are ignored.
// A hidden window's page is let go after a while (`page`). Main thread only.
void handle_window_event(WindowShell& shell, platform::Window& window, platform::WindowEvent event,
                         PageReleaseInTray* page = nullptr);

// Shows the window "main" and brings it to the front, with its page made
// again first if it was let go. A minimized window stays minimized. Main
// thread only.
void show_main_window(WindowShell& shell, PageReleaseInTray* page = nullptr);

}  // namespace tidewick::shell
