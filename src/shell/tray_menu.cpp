/*
 * Assembles the tray icon's settings, whose handlers lead to show_main_window or to Quit. The
 * handlers keep references to the shell and Quit and a copy of the `page` pointer, so whatever
 * these refer to must outlive the icon; `page` may be null.
 */
#include "shell/tray_menu.h"

#include "shell/window_behaviour.h"

namespace tidewick::shell {

platform::TrayIconSettings tray_icon_settings(WindowShell& shell, Quit& quit,
                                              PageReleaseInTray* page) {
  platform::TrayIconSettings settings;
  settings.id = kTrayId;
  settings.tooltip = kTrayTooltip;
  settings.menu = {{std::string(kShowItemId), "런처 열기"}, {std::string(kQuitItemId), "종료"}};
  // The item's id selects the action, not its visible label; an unknown id does nothing.
  settings.on_menu = [&shell, &quit, page](std::string_view item) {
    if (item == kShowItemId) {
      show_main_window(shell, page);
    } else if (item == kQuitItemId) {
      quit.now();
    }
  };
  // Single clicks do nothing, whatever the button: only a double click acts.
  settings.on_event = [&shell, page](const platform::TrayEvent& event) {
    if (event.kind == platform::TrayEvent::Kind::kDoubleClick) show_main_window(shell, page);
  };
  return settings;
}

}  // namespace tidewick::shell
