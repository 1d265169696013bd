/*
 * Carries the picked folder from the picker's callback to a worker, which sends it to the Engine
 * and passes the path or the error on to `done`.
 */
#include "engine/workspace.h"

#include "common/utf8.h"
#include "engine/engine_command.h"
#include "engine/engine_state.h"

namespace tidewick::engine {

std::string path_text(std::string_view path_bytes) { return utf8::to_valid_lossy(path_bytes); }

void change_workspace(shell::AppHandle& app, FolderPicker& picker,
                      std::function<void(Result<std::optional<std::string>>)> done) {
  picker.pick_folder(kFolderPickerTitle, [&app, done = std::move(done)](
                                             std::optional<std::string> chosen) mutable {
    if (!chosen) {
      done(std::optional<std::string>());
      return;
    }
    shell::run_blocking(
        app,
        [&app, path = path_text(*chosen)]() -> Result<std::optional<std::string>> {
          // Looked up when the worker runs, not captured earlier; a null result gives the same
          // error text as a state in which no Engine was started.
          auto* state = app.state().find<EngineState>();
          Status sent = state ? send_to_engine(*state, set_root_command(path))
                              : Status(Error{std::string(kEngineNotRunning)});
          if (!sent) return Error{sent.error()};
          return std::optional<std::string>(path);
        },
        std::move(done));
  });
}

}  // namespace tidewick::engine
