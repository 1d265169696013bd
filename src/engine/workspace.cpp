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
    app.run_in_background([&app, path = path_text(*chosen), done = std::move(done)]() mutable {
      auto* state = app.state().find<EngineState>();
      Status sent = state ? send_to_engine(*state, set_root_command(path))
                          : Status(Error{std::string(kEngineNotRunning)});
      Result<std::optional<std::string>> result =
          sent ? Result<std::optional<std::string>>(std::optional<std::string>(std::move(path)))
               : Result<std::optional<std::string>>(Error{sent.error()});
      app.run_on_main([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
    });
  });
}

}  // namespace tidewick::engine
