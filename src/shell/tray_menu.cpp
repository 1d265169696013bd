#include "shell/tray_menu.h"

#include <chrono>
#include <string>

#include "engine/engine_commands.h"
#include "platform/installer.h"
#include "runtime/app_handle.h"
#include "runtime/main_thread.h"
#include "shell/window_behaviour.h"

namespace tidewick::shell {

platform::TrayIconSettings tray_icon_settings(platform::WindowShell& shell,
                                              engine::EngineState& engine, HiddenRelease* page) {
  platform::TrayIconSettings settings;
  settings.id = kTrayId;
  settings.tooltip = kTrayTooltip;
  settings.menu = {{std::string(kShowItemId), "런처 열기"}, {std::string(kQuitItemId), "종료"}};
  settings.on_menu = [&shell, &engine, page](std::string_view item) {
    if (item == kShowItemId) {
      show_main_window(shell, page);
    } else if (item == kQuitItemId) {
      quit_launcher(shell, engine, page);
    }
  };
  // Single clicks do nothing, whatever the button: only a double click acts.
  settings.on_event = [&shell, page](const platform::TrayEvent& event) {
    if (event.kind == platform::TrayEvent::Kind::kDoubleClick) show_main_window(shell, page);
  };
  return settings;
}

void quit_launcher(platform::WindowShell& shell, engine::EngineState& engine, HiddenRelease* page) {
  runtime::assert_main_thread();
  // An Engine that is gone or not reading cannot hold up the exit.
  (void)engine::send_to_engine(engine, engine::bare_command("quit"));
  if (!platform::install_running()) return shell.request_exit(0);
  // An update that is putting files in place ends (or is taken back) first,
  // within a bound; past a moment the window says why it is still there.
  runtime::run_blocking(
      shell, [] { return platform::wait_for_installs(kInstallMoment); },
      [&shell, page](bool ended) {
        if (ended) return shell.request_exit(0);
        show_main_window(shell, page);
        shell.emit(kUpdateFinishingEvent, "null");
        runtime::run_blocking(
            shell, [] { return platform::wait_for_installs(kInstallWaitAtMost); },
            [&shell](bool) { shell.request_exit(0); });
      });
}

}  // namespace tidewick::shell
