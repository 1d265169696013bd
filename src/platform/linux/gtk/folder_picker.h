// The system's folder picker: GTK's native file chooser in select-folder mode.
#pragma once

#include "ports/folder_picker.h"

namespace tidewick::gtk {

class GtkFolderPicker final : public platform::FolderPicker {
 public:
  // Opens the picker with `title` and nothing else set (no owner window, no
  // starting folder, no filters) and returns at once; `done` gets the chosen
  // folder's path, or nothing when the user cancelled.
  void pick_folder(std::string_view title,
                   std::function<void(std::optional<std::string> path)> done) override;
};

}  // namespace tidewick::gtk
