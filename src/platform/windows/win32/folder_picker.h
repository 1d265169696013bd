// The folder picker on Win32: the system's file dialog choosing folders. The
// dialog runs its own message loop, so the page goes on being served while it
// is open; it has no owner window, so the window stays usable too.
#pragma once

#include <functional>

#include "ports/folder_picker.h"

namespace tidewick::win32 {

class Win32FolderPicker final : public platform::FolderPicker {
 public:
  // `post` runs a task on the main thread later.
  explicit Win32FolderPicker(std::function<void(std::function<void()>)> post)
      : post_(std::move(post)) {}

  void pick_folder(std::string_view title,
                   std::function<void(std::optional<std::string> path)> done) override;

 private:
  std::function<void(std::function<void()>)> post_;
  bool open_ = false;  // one dialog at a time
};

}  // namespace tidewick::win32
