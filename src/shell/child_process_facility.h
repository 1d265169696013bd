// The child-process facility: the backend starts programs shipped next to the
// Launcher (the Engine) through platform/child_process.h. It offers the page
// nothing; the page bridge refuses its spawn and write operations.
#pragma once

#include "shell/facility.h"

namespace tidewick::shell {

class ChildProcessFacility final : public Facility {
 public:
  std::string_view name() const override { return "child-process"; }
  Status init(AppHandle&) override { return ok_status(); }
};

}  // namespace tidewick::shell
