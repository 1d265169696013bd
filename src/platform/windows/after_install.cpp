#include "platform/windows/after_install.h"

#include <array>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "common/log.h"
#include "config/build_settings.h"
#include "platform/installer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/folder_programs.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

std::optional<HANDLE> handle_argument(const std::wstring& text) {
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  if (text.empty() || *end != L'\0' || value == 0) return std::nullopt;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

std::wstring handle_argument(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// Test builds may shorten the wait for the folder's programs
// ($TIDEWICK_TEST_FOLDER_FREE_MS).
std::chrono::milliseconds folder_free_wait() {
  if constexpr (build::kTestSeams) {
    if (const wchar_t* text = ::_wgetenv(L"TIDEWICK_TEST_FOLDER_FREE_MS")) {
      wchar_t* end = nullptr;
      const unsigned long ms = std::wcstoul(text, &end, 10);
      if (*text && *end == L'\0') return std::chrono::milliseconds(ms);
    }
  }
  return kFolderFreeWait;
}

// Lets the installer run once no program runs from `install_dir`, or once the
// wait is over: the log says which programs it then runs beside.
void wait_for_the_folder(const std::wstring& install_dir) {
  const auto wait = folder_free_wait();
  const auto still = wait_until_no_program_runs_from(install_dir, wait);
  if (still.empty()) return;
  std::string names;
  for (const auto& program : still) {
    names += (names.empty() ? "" : ", ") + narrow(program.program()) + " (process " +
             std::to_string(program.id()) + ")";
  }
  log::error("update", "after " + std::to_string(wait.count()) + " ms these still run from " +
                           narrow(install_dir) + ": " + names +
                           "; the installer starts all the same, and files it cannot replace now "
                           "are replaced when the computer next starts");
}

}  // namespace

Status start_after_install_waiter(const std::wstring& waiter, const SuspendedInstaller& installer,
                                  const std::wstring& install_dir) {
  // The waiter may only wait on the installer, read its exit code, end it
  // before it has run, and let its first thread run.
  HANDLE process = nullptr, thread = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), installer.process, ::GetCurrentProcess(), &process,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, TRUE,
                         0)) {
    return Error{"cannot hand the installer over: " + os_error_text(::GetLastError())};
  }
  if (!::DuplicateHandle(::GetCurrentProcess(), installer.thread, ::GetCurrentProcess(), &thread,
                         THREAD_SUSPEND_RESUME, TRUE, 0)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(process);
    return Error{"cannot hand the installer over: " + os_error_text(error)};
  }
  const auto close_inherited = [&] {
    ::CloseHandle(process);
    ::CloseHandle(thread);
  };
  // Only those handles reach the waiter, whatever else this process holds
  // as inheritable (the Engine's pipes, sockets).
  std::array<HANDLE, 2> handles{process, thread};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   sizeof(handles), nullptr, nullptr)) {
    const DWORD error = ::GetLastError();
    close_inherited();
    return Error{"cannot hand the installer over: " + os_error_text(error)};
  }

  std::wstring command_line =
      quote_command_line({waiter, kAfterInstallSwitch, handle_argument(process),
                          handle_argument(thread), install_dir});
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
  close_inherited();
  if (!started) {
    return Error{"cannot start " + narrow(waiter) + ": " + os_error_text(error)};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

int run_after_install_waiter(const std::vector<std::wstring>& argv) {
  if (argv.size() != 5 || argv[1] != kAfterInstallSwitch) return 2;
  const auto installer = handle_argument(argv[2]);
  const auto thread = handle_argument(argv[3]);
  if (!installer || !thread) return 2;
  const std::wstring& install_dir = argv[4];
  wait_for_the_folder(install_dir);
  if (::ResumeThread(*thread) == static_cast<DWORD>(-1)) {
    log::error("update", "the installer cannot be let run: " + os_error_text(::GetLastError()) +
                             "; nothing was installed");
    ::TerminateProcess(*installer, ERROR_INSTALL_USEREXIT);
  }
  ::CloseHandle(*thread);
  // Whatever the installer's outcome, the install folder holds one whole
  // version when it has ended, and that is the Launcher to start.
  if (::WaitForSingleObject(*installer, INFINITE) != WAIT_OBJECT_0) return 2;
  ::CloseHandle(*installer);
  const Status started = start_launcher(narrow(install_dir));
  if (!started) log::error("update", started.error());
  return started.ok() ? 0 : 1;
}

}  // namespace tidewick::platform
