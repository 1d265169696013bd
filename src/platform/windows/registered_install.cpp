/*
 * Reads the install folder from the registry and compares it with a given one, by file system
 * identity first and, when either side yields none, by full path text. Without a registry value
 * the answer is false before any comparison.
 */
#include "platform/windows/registered_install.h"

#include <vector>

#include "platform/windows/file_identity.h"

namespace tidewick::platform {
namespace {

std::wstring full_path(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(n < size ? n : 0);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

}  // namespace

std::optional<std::wstring> registered_install_folder(HKEY root, const std::wstring& key) {
  DWORD size = 0;
  if (::RegGetValueW(root, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  // The size is in bytes: 14 bytes make 8 elements, seven for the value and one spare zero.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring folder(value.data());
  if (folder.empty()) return std::nullopt;
  return folder;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  const auto first = file_identity(a), second = file_identity(b);
  if (first && second) return *first == *second;
  const std::wstring x = full_path(a), y = full_path(b);
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool is_registered_install(const std::wstring& install_dir, const std::wstring& key) {
  const auto registered = registered_install_folder(HKEY_CURRENT_USER, key);
  return registered && same_folder(*registered, install_dir);
}

}  // namespace tidewick::platform
