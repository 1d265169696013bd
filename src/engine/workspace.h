// Choosing the workspace root: the user picks a folder, the Engine is told.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app_handle.h"

namespace tidewick::engine {

inline constexpr std::string_view kFolderPickerTitle = "작업 폴더(tidewick 루트) 선택";

// The system's folder picker. pick_folder is called on the main thread, must
// not block it, and calls `done` on the main thread with the chosen folder's
// path as the system gives it (bytes), or nothing when the user cancelled.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual void pick_folder(std::string_view title,
                           std::function<void(std::optional<std::string> path)> done) = 0;
};

// Valid UTF-8 text for a path: ill-formed parts become U+FFFD.
std::string path_text(std::string_view path_bytes);

// change_workspace: opens the picker; on cancel answers nothing (null) and
// sends nothing; otherwise sends "setRoot" with the path text from the worker
// pool and answers the path text, or the send's error. `done` runs on the
// main thread.
void change_workspace(shell::AppHandle& app, FolderPicker& picker,
                      std::function<void(Result<std::optional<std::string>>)> done);

}  // namespace tidewick::engine
