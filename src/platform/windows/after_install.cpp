#include "platform/windows/after_install.h"

#include <array>
#include <cstdint>
#include <cwchar>

#include "platform/installer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace tidewick::platform {

Status start_after_install_waiter(const std::wstring& waiter, HANDLE installer,
                                  const std::wstring& install_dir) {
  // The waiter may only wait on the installer and read its exit code.
  HANDLE inherited = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), installer, ::GetCurrentProcess(), &inherited,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    return Error{"cannot hand the installer over: " + os_error_text(::GetLastError())};
  }
  // Only that handle reaches the waiter, whatever else this process holds as
  // inheritable (the Engine's pipes, sockets).
  std::array<HANDLE, 1> handles{inherited};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   sizeof(handles), nullptr, nullptr)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(inherited);
    return Error{"cannot hand the installer over: " + os_error_text(error)};
  }

  std::wstring command_line = quote_command_line(
      {waiter, kAfterInstallSwitch, std::to_wstring(reinterpret_cast<std::uintptr_t>(inherited)),
       install_dir});
  // Its own folder as its current folder: it holds nothing in the install folder.
  std::wstring folder = waiter.substr(0, waiter.find_last_of(L'\\'));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  // It shows no window: no busy pointer while it waits.
  startup.StartupInfo.dwFlags = STARTF_FORCEOFFFEEDBACK;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(
      waiter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
      folder.c_str(), &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(inherited);
  if (!started) {
    return Error{"cannot start " + narrow(waiter) + ": " + os_error_text(error)};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

int run_after_install_waiter(const std::vector<std::wstring>& argv) {
  if (argv.size() != 4 || argv[1] != kAfterInstallSwitch) return 2;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(argv[2].c_str(), &end, 10);
  if (argv[2].empty() || *end != L'\0') return 2;
  const auto installer = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  // Whatever the installer's outcome, the install folder holds one whole
  // version when it has ended, and that is the Launcher to start.
  if (::WaitForSingleObject(installer, INFINITE) != WAIT_OBJECT_0) return 2;
  ::CloseHandle(installer);
  return start_launcher(narrow(argv[3])).ok() ? 0 : 1;
}

}  // namespace tidewick::platform
