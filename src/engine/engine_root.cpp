#include "engine/engine_root.h"

#include "common/utf8.h"
#include "engine/engine_commands.h"
#include "runtime/main_thread.h"

namespace tidewick::engine {

std::string path_text(std::string_view path_bytes) { return utf8::to_valid_lossy(path_bytes); }

void choose_engine_root(runtime::AppHandle& app, EngineState& engine,
                        platform::FolderPicker& picker,
                        std::function<void(Result<std::optional<std::string>>)> done) {
  runtime::assert_main_thread();
  // The picker may answer, and the worker send, after the Launcher's loop has
  // ended and the Engine link with it: both reach it only through its token.
  picker.pick_folder(
      kFolderPickerTitle, [&app, engine = &engine, alive = engine.token(),
                           done = std::move(done)](std::optional<std::string> chosen) mutable {
        if (!chosen) {
          done(std::optional<std::string>());
          return;
        }
        runtime::run_blocking(
            app,
            [engine, alive, path = path_text(*chosen)]() -> Result<std::optional<std::string>> {
              Status sent = Error{std::string(kEngineNotRunning)};
              alive.run_if_alive([&] { sent = send_to_engine(*engine, set_root_command(path)); });
              if (!sent) return Error{sent.error()};
              return std::optional<std::string>(path);
            },
            std::move(done));
      });
}

}  // namespace tidewick::engine
