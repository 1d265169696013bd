// The process attribute that lets a program the Launcher starts inherit the
// given handles and nothing else, whatever else the Launcher holds as
// inheritable (the Engine's pipes, sockets, listeners).
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <memory>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

class InheritedHandles {
 public:
  // The attribute list for `handles` (each inheritable); the error is the
  // system's text.
  static Result<InheritedHandles> make(std::vector<HANDLE> handles);

  // For STARTUPINFOEXW::lpAttributeList, with EXTENDED_STARTUPINFO_PRESENT
  // and bInheritHandles; valid while this object lives.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() const;

 private:
  struct List;  // the list, and the handles it points to
  explicit InheritedHandles(std::unique_ptr<List> list);
  std::shared_ptr<List> list_;
};

}  // namespace tidewick::platform
