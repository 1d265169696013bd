// Security attributes that admit the current user only: a protected access
// list with one entry, full access for the user the Launcher runs as. For the
// objects the Launcher makes that no other account may open (the Engine's
// pipes) or change (the folder an update's installer waits in).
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

  // For a folder whose files and folders inherit the same: full access for
  // the user, and reading (not writing) for the system, whose services read
  // what the user hands them (Windows Installer reads a package as the system).
  static Result<CurrentUserOnly> make_for_folder();

  // Not inheritable; valid for as long as this object.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
  };

  static Result<CurrentUserOnly> from_sddl(const std::wstring& sddl);

  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The string form ("S-1-5-…") of the user this process runs as.
Result<std::wstring> current_user_sid();

}  // namespace tidewick::platform
