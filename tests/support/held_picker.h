// A folder picker for tests that stays open until the test answers it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ports/folder_picker.h"

namespace tidewick::testing {

class HeldPicker final : public platform::FolderPicker {
 public:
  void pick_folder(std::string_view,
                   std::function<void(std::optional<std::string>)> chosen) override {
    pending = std::move(chosen);
  }
  // What answers the picker opened last; empty until one is opened.
  std::function<void(std::optional<std::string>)> pending;
};

}  // namespace tidewick::testing
