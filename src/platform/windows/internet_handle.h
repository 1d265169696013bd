// A WinHTTP handle, closed when dropped.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <winhttp.h>

#include <memory>

namespace tidewick::platform {

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

}  // namespace tidewick::platform
