// How the window "main" behaves: closing it only takes it off the screen, and
// the show action brings it back.
#pragma once

#include <string_view>

#include "shell/window_shell.h"

namespace tidewick::shell {

inline constexpr std::string_view kMainWindow = "main";

// The window-event handler: a close request hides the window; the page keeps
// its state. With no tray host showing the icon, a hidden window could never
// come back, so the window is minimized instead. Other events are ignored.
void handle_window_event(WindowShell& shell, Window& window, WindowEvent event);

// Shows the window "main" and brings it to the front. A minimized window stays
// minimized.
void show_main_window(WindowShell& shell);

}  // namespace tidewick::shell
