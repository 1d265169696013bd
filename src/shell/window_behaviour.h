// How the window "main" behaves: closing it only takes it off the screen, and
// the show action brings it back.
#pragma once

#include "platform/window_shell.h"

namespace tidewick::shell {

// The window-event handler: a close request hides the window; the page keeps
// its state. With no tray host showing the icon, a hidden window could never
// come back, so the window is minimized instead. Other events are ignored.
// Main thread only.
void handle_window_event(platform::WindowShell& shell, platform::Window& window,
                         platform::WindowEvent event);

// Shows the window "main" and brings it to the front. A minimized window stays
// minimized. Main thread only.
void show_main_window(platform::WindowShell& shell);

}  // namespace tidewick::shell
