#include "shell/tray_menu.h"

#include <string>

#include "engine/engine_commands.h"
#include "shell/window_behaviour.h"

namespace tidewick::shell {

TrayIconSpec tray_icon_spec(WindowShell& shell) {
  TrayIconSpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.menu = {{std::string(kShowItemId), "런처 열기"}, {std::string(kQuitItemId), "종료"}};
  spec.menu_on_left_click = false;
  spec.on_menu = [&shell](std::string_view item) {
    if (item == kShowItemId) {
      show_main_window(shell);
    } else if (item == kQuitItemId) {
      engine::quit_launcher(shell);
    }
  };
  // Single clicks do nothing, whatever the button: only a double click acts.
  spec.on_event = [&shell](const TrayEvent& event) {
    if (event.kind == TrayEvent::Kind::kDoubleClick) show_main_window(shell);
  };
  return spec;
}

}  // namespace tidewick::shell
