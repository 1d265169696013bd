// Which file system object a path names, whatever the path's spelling
// (case, short names, links): its volume and file index.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <optional>
#include <string>

namespace tidewick::platform {

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or folder at `path`, opened for no access at all;
// nothing when it cannot be opened.
std::optional<FileIdentity> file_identity(const std::wstring& path);

}  // namespace tidewick::platform
