// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/scripted_engine_system.h"

// The test passes its own process id: the Engine ends when that process does.
void end_with_parent() {
  const char* parent = std::getenv("SCRIPTED_ENGINE_PARENT");
  if (!parent) return;
  const HANDLE process =
      ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(parent, nullptr, 10)));
  // A parent that cannot be opened, for instance because it has already ended, counts as gone.
  if (!process) std::_Exit(5);
  // The thread is detached because the wait lasts as long as the parent does; the handle is
  // captured by value since this function returns at once.
  std::thread([process] {
    ::WaitForSingleObject(process, INFINITE);
    std::_Exit(5);
  }).detach();
}

void close_input() {
  // Fetched before fclose, so the value is still at hand afterwards; it is closed only if the
  // query says it still names an open handle.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::fclose(stdin);
  DWORD flags = 0;
  if (input && input != INVALID_HANDLE_VALUE && ::GetHandleInformation(input, &flags)) {
    ::CloseHandle(input);
  }
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

void use_binary_streams() {
  // Text mode would turn "\r\n" into "\n" on reading and "\n" into "\r\n" on writing, which
  // changes byte counts.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// The test made an inheritable semaphore with a count of 7 and passes its
// handle value: it reached this process if that value names it here.
std::string inherited_handles() {
  const char* value = std::getenv("SCRIPTED_ENGINE_PROBE_HANDLE");
  if (!value) return {};
  const auto handle = reinterpret_cast<HANDLE>(std::strtoull(value, nullptr, 10));
  LONG previous = 0;
  // `previous` receives the count from before the release, so 7 tells the test's semaphore from
  // another object under the same value. The release raises the count to 8: ask once per
  // semaphore.
  return ::ReleaseSemaphore(handle, 1, &previous) && previous == 7 ? value : "";
}

std::string input_access() {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // `dacl` points into the block that `descriptor` owns, so only the descriptor is freed.
  if (::GetSecurityInfo(::GetStdHandle(STD_INPUT_HANDLE), SE_KERNEL_OBJECT,
                        DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  char* text = nullptr;
  std::string sddl = "unreadable";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sddl;
}

std::string own_program() {
  wchar_t path[32768] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, 32768);
  // The first call only measures and the second fills the string; `n` leaves out the terminator,
  // so the result has none either.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

bool hold_file(const std::string& path) {
  // UTF-16 never takes more units than UTF-8 takes bytes, so this is room enough; the resize then
  // cuts to the units written, such as 1 for the two bytes of "é".
  std::wstring wide(path.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  return ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr) != INVALID_HANDLE_VALUE;
}
