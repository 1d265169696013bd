/*
 * Builds the Launcher's parts as locals of one function, joins them with callbacks and then blocks
 * in the shell's event loop. A call from the page passes through the bridge to the dispatcher, and
 * scripts for the page go out through the shell. The tray and the Engine are started from inside
 * the loop's set-up handler, not before it. The callbacks hold the locals by reference, so none
 * may be called once the function has returned.
 */
#include "shell/startup.h"

#include <utility>

#include "common/log.h"
#include "config/app_config.h"
#include "config/page_source.h"
#include "ports/system_info.h"
#include "runtime/main_thread.h"
#include "shell/command_dispatcher.h"
#include "shell/page_bridge.h"
#include "shell/quit.h"
#include "shell/sign_in_command.h"
#include "shell/start_proof.h"
#include "shell/tray_menu.h"
#include "shell/update_service.h"
#include "shell/window_behaviour.h"
#include "update/platform_key.h"

namespace tidewick::shell {

Status set_up(WindowShell& shell, engine::EngineState& engine, Quit& quit, PageReleaseInTray* page,
              engine::EngineWatch watch) {
  runtime::assert_main_thread();
  if (Status tray = shell.build_tray(tray_icon_settings(shell, quit, page)); !tray) return tray;
  engine::spawn_engine(shell, engine, std::move(watch));
  return ok_status();
}

namespace {

// What a support request needs first: which build runs on which system.
void log_start() {
  std::string message =
      std::string(config::kProductName) + " " + std::string(build::kVersion) + " (";
  const auto keys = update::platform_keys();
  message += keys.front();
  message += ") on " + platform::system_description();
  log::info("start", message);
}

}  // namespace

int run_launcher(WindowShell& shell, platform::BrowserOpener& browser,
                 std::unique_ptr<platform::TrialReport> trial) {
  // Comes first because the steps that follow, set_up among them, assert that they run on the main
  // thread.
  runtime::bind_main_thread();
  log_start();
  // Tested before the move into StartProof, which leaves `trial` null.
  if (trial) log::info("start", "the first start of this release: its watcher is told how it goes");
  StartProof proof(std::move(trial));

  // Locals are destroyed in reverse order, so a part that takes a reference is declared after what
  // it refers to: Quit goes before the page release and the Engine state.
  engine::EngineState engine;
  UpdateService updates(
      shell, [&shell](int code) { shell.request_exit(code); }, update::build_update_settings());
  CommandDispatcher dispatcher(
      shell, engine,
      {.google_login = [&browser] { return google_login_command(browser); },
       .folder_picker = &shell.folder_picker()});
  PageBridge page(
      std::string(config::kPageOrigin),
      {.invoke = [&dispatcher](std::string_view name, const nlohmann::json& args,
                               Reply reply) { dispatcher.dispatch(name, args, std::move(reply)); },
       .updates = &updates},
      [&shell](ViewId view, const std::string& script) { shell.run_script(view, script); });
  PageReleaseInTray page_release(
      page_release_delay(),
      {.start_timer = [&shell](
                          std::chrono::milliseconds delay,
                          std::function<void()> due) { shell.start_timer(delay, std::move(due)); },
       .cancel_timer = [&shell] { shell.cancel_timer(); },
       .in_flight = [&page] { return page.calls_in_flight() > 0; },
       .release = [&shell] { shell.release_page(); },
       .restore = [&shell] { shell.restore_page(); }});
  // The page release asks the bridge for its calls in flight, so it is built second, and the
  // bridge can be given its callback only now. This one reference points to a later local, which
  // is destroyed before the bridge; that is why the callback is cleared after the loop.
  page.on_quiet([&page_release] { page_release.quiet(); });
  Quit quit(shell, engine, &page_release);
  page.on_heard([&proof] { proof.page_heard(); });

  // Returns only when the shell is done. The set-up handler runs after the window has been opened
  // and before it is shown, and an error from it makes the status kStartupFailed.
  const int status = shell.run({
      .setup =
          [&shell, &engine, &quit, &page_release, &proof] {
            return set_up(shell, engine, quit, &page_release, proof.engine_watch());
          },
      .window_event =
          [&shell, &page_release](platform::Window& window, platform::WindowEvent event) {
            handle_window_event(shell, window, event, &page_release);
          },
      .session_end = [&quit](std::string_view why) { quit.at_session_end(why); },
      .page = &page,
  });
  // An answer still to come finds no hidden window to tell.
  page.on_quiet(nullptr);
  page.on_heard(nullptr);
  return status;
}

}  // namespace tidewick::shell
