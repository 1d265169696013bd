#include "shell/tray_menu.h"

#include <string>

#include "engine/engine_commands.h"
#include "shell/window_behaviour.h"

namespace tidewick::shell {

TrayIconSettings tray_icon_settings(WindowShell& shell) {
  TrayIconSettings settings;
  settings.id = kTrayId;
  settings.tooltip = kTrayTooltip;
  settings.menu = {{std::string(kShowItemId), "런처 열기"}, {std::string(kQuitItemId), "종료"}};
  settings.menu_on_left_click = false;
  settings.on_menu = [&shell](std::string_view item) {
    if (item == kShowItemId) {
      show_main_window(shell);
    } else if (item == kQuitItemId) {
      engine::quit_launcher(shell);
    }
  };
  // Single clicks do nothing, whatever the button: only a double click acts.
  settings.on_event = [&shell](const TrayEvent& event) {
    if (event.kind == TrayEvent::Kind::kDoubleClick) show_main_window(shell);
  };
  return settings;
}

}  // namespace tidewick::shell
