#include "shell/startup.h"

#include <memory>
#include <utility>

#include "engine/engine_process.h"
#include "engine/engine_state.h"
#include "shell/app_builder.h"
#include "shell/child_process_facility.h"
#include "shell/process_facility.h"
#include "shell/tray_menu.h"
#include "shell/update_facility.h"
#include "shell/window_behaviour.h"
#include "signin/google_login_command.h"

namespace tidewick::shell {
namespace {

CommandServices command_services(WindowShell& shell, platform::BrowserOpener& browser) {
  CommandServices services;
  services.google_login = [&browser] { return signin::google_login_command(browser); };
  services.folder_picker = &shell.folder_picker();
  return services;
}

}  // namespace

Status set_up(WindowShell& shell) {
  if (Status tray = shell.build_tray(tray_icon_settings(shell)); !tray) return tray;
  engine::spawn_engine(shell);
  return ok_status();
}

int run_launcher(WindowShell& shell, platform::BrowserOpener& browser) {
  // The handlers own the dispatcher: they are called for as long as the
  // shell keeps them.
  auto dispatcher = std::make_shared<CommandDispatcher>(shell, command_services(shell, browser));
  return AppBuilder(shell)
      .facility(std::make_unique<UpdateFacility>())
      .facility(std::make_unique<ProcessFacility>())
      .facility(std::make_unique<ChildProcessFacility>())
      .manage<engine::EngineState>()
      .setup([&shell] { return set_up(shell); })
      .on_window_event([&shell](Window& window, WindowEvent event) {
        handle_window_event(shell, window, event);
      })
      .on_command([dispatcher](std::string_view name, const nlohmann::json& args, Reply reply) {
        dispatcher->dispatch(name, args, std::move(reply));
      })
      .run();
}

}  // namespace tidewick::shell
