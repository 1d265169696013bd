// The system's folder picker, a service of the window shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick::platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Opens the picker titled `title`, not modal to the page, and returns at
  // once. Main thread only. `done` runs later on the main thread with the
  // chosen folder's path as the system gives it (bytes), or with nothing when
  // the user cancelled.
  virtual void pick_folder(std::string_view title,
                           std::function<void(std::optional<std::string> path)> done) = 0;
};

}  // namespace tidewick::platform
