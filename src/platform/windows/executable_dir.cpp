// Where the running executable lives, from GetModuleFileNameW; programs
// shipped beside it carry the ".exe" extension.

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <string>

#include "platform/windows/text.h"
#include "ports/executable_dir.h"

namespace tidewick::platform {

Result<std::string> executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return Error{"cannot locate the running executable: " + os_error_text(::GetLastError())};
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // long paths
  }
  return narrow(path.substr(0, path.find_last_of(L"\\/")));
}

Result<std::string> program_beside_executable(std::string_view program) {
  auto dir = executable_dir();
  if (!dir) return Error{dir.error()};
  const std::string path = *dir + "\\" + std::string(program) + ".exe";
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Error{path + ": " + os_error_text(::GetLastError())};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error{path + ": not a program"};
  return path;
}

}  // namespace tidewick::platform
