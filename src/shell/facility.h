// A platform facility: a service of the window shell registered at start-up
// and initialised, in registration order, when the application is built.
#pragma once

#include <string_view>

#include "common/result.h"
#include "shell/app_handle.h"

namespace tidewick::shell {

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Called once on the main thread before any window exists; an error
  // abandons start-up.
  virtual Status init(AppHandle& app) = 0;
};

}  // namespace tidewick::shell
