// Security attributes that admit the current user only: a protected access
// list with one entry, full access for the user the Launcher runs as. For the
// objects the Launcher makes that no other account may open (the Engine's
// pipes).
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <memory>
#include <string>

#include "common/result.h"

namespace tidewick::platform {

class CurrentUserOnly {
 public:
  static Result<CurrentUserOnly> make();

  // Not inheritable; valid for as long as this object.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
  };

  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The string form ("S-1-5-…") of the user this process runs as.
Result<std::wstring> current_user_sid();

}  // namespace tidewick::platform
