// Choosing the Engine's root folder (the page's change_workspace): the user
// picks a folder, the Engine is told.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/engine_link.h"
#include "ports/folder_picker.h"
#include "runtime/app_handle.h"

namespace tidewick::engine {

inline constexpr std::string_view kFolderPickerTitle = "작업 폴더(tidewick 루트) 선택";

// Valid UTF-8 text for a path: ill-formed parts become U+FFFD.
std::string path_text(std::string_view path_bytes);

// choose_engine_root: opens the picker; on cancel answers nothing (null) and
// sends nothing; otherwise sends "setRoot" with the path text from the worker
// pool and answers the path text, or the send's error. Main thread only;
// `done` runs on the main thread. `engine` may go before the picker answers
// or the worker sends (the Launcher quitting): the path is then not sent and
// the answer is kEngineNotRunning. `app` must outlive the work.
void choose_engine_root(runtime::AppHandle& app, EngineState& engine,
                        platform::FolderPicker& picker,
                        std::function<void(Result<std::optional<std::string>>)> done);

}  // namespace tidewick::engine
