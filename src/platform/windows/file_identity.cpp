/*
 * Opens the path just long enough to read its volume serial number and file index, which callers
 * compare instead of path text.
 */
#include "platform/windows/file_identity.h"

namespace tidewick::platform {

std::optional<FileIdentity> file_identity(const std::wstring& path) {
  // CreateFileW opens folders only with FILE_FLAG_BACKUP_SEMANTICS; sharing all access lets files
  // already in use be opened.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!got) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace tidewick::platform
