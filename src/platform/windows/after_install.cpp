/*
 * Carries an update across two processes. start_after_install_waiter runs in the Launcher and
 * writes two handles, the installer's kind, the version and the install folder into a command
 * line; run_after_install_waiter reads them back by position in the new process. There the steps
 * depend on their order: keep a copy, resume the installer, judge its exit code, watch the trial.
 * The kept copy is removed once the installer has failed, the new release has started, or the copy
 * has been put back.
 */
#include "platform/windows/after_install.h"

#include <array>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "common/log.h"
#include "config/build_settings.h"
#include "platform/windows/command_line.h"
#include "platform/windows/earlier_release.h"
#include "platform/windows/folder_programs.h"
#include "platform/windows/inherited_handles.h"
#include "platform/windows/release_watch.h"
#include "platform/windows/text.h"
#include "ports/installer.h"
#include "update/refused_versions.h"

namespace tidewick::platform {
namespace {

// Reads the decimal form that the overload below writes. Text left over after the number, as in
// "12x", or a value of 0 gives nothing, so a null handle never gets through.
std::optional<HANDLE> handle_argument(const std::wstring& text) {
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  if (text.empty() || *end != L'\0' || value == 0) return std::nullopt;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// An inherited handle has the same value in the child as in the parent, so the number is enough to
// hand it over.
std::wstring handle_argument(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

constexpr wchar_t kKeptFolder[] = L"earlier";

// Milliseconds from $`name` in test builds, else nothing.
std::optional<std::chrono::milliseconds> test_milliseconds(const wchar_t* name) {
  if constexpr (build::kTestSeams) {
    if (const wchar_t* text = ::_wgetenv(name)) {
      wchar_t* end = nullptr;
      const unsigned long ms = std::wcstoul(text, &end, 10);
      // The whole text must be a number: "250" gives 250 ms, while "250ms" or an empty value is
      // ignored.
      if (end != text && *end == L'\0') return std::chrono::milliseconds(ms);
    }
  }
  return std::nullopt;
}

// Test builds may shorten the wait for the folder's programs
// ($TIDEWICK_TEST_FOLDER_FREE_MS).
std::chrono::milliseconds folder_free_wait() {
  return test_milliseconds(L"TIDEWICK_TEST_FOLDER_FREE_MS").value_or(kFolderFreeWait);
}

// Whether the installer of `kind` ended having installed: a package may
// also have installed with files that are replaced at the next restart.
bool installed(update::InstallerKind kind, DWORD code) {
  // An executable installer has only 0 for success; from a package, 3010 (restart required) and
  // 1641 (restart begun) count as well.
  if (kind == update::InstallerKind::kExecutable) return code == 0;
  return code == ERROR_SUCCESS || code == ERROR_SUCCESS_REBOOT_REQUIRED ||
         code == ERROR_SUCCESS_REBOOT_INITIATED;
}

std::wstring own_folder() {
  std::wstring self(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A result equal to the buffer's size means the path was cut short, and 0 that the call failed;
  // neither leaves a partial path in use.
  self.resize(n < self.size() ? n : 0);
  return self.substr(0, self.find_last_of(L'\\'));
}

// Returns 1, the waiter's exit status, even when the start fails; that failure shows only in the
// log.
int start_launcher_again(const std::wstring& install_dir) {
  const Status started = start_launcher(narrow(install_dir));
  if (!started) log::error("update", started.error());
  return 1;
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
                                  update::InstallerKind kind, const std::string& version,
                                  const std::wstring& install_dir) {
  // The waiter may only wait on the installer, read its exit code, end it
  // before it has run, and let its first thread run.
  HANDLE process = nullptr, thread = nullptr;
  // The duplicates are inheritable (TRUE) and carry only the rights named; the caller's own
  // handles are not changed or closed.
  if (!::DuplicateHandle(::GetCurrentProcess(), installer.process, ::GetCurrentProcess(), &process,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, TRUE,
                         0)) {
    return Error{"cannot hand the installer over: " + os_error_text(::GetLastError())};
  }
  if (!::DuplicateHandle(::GetCurrentProcess(), installer.thread, ::GetCurrentProcess(), &thread,
                         THREAD_SUSPEND_RESUME, TRUE, 0)) {
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(process);
    return Error{"cannot hand the installer over: " + os_error_text(error)};
  }
  const auto close_inherited = [&] {
    ::CloseHandle(process);
    ::CloseHandle(thread);
  };
  // Only those handles reach the waiter.
  auto inherited = InheritedHandles::make({process, thread});
  if (!inherited) {
    close_inherited();
    return Error{"cannot hand the installer over: " + inherited.error()};
  }

  // The order must match the indexes in run_after_install_waiter: argv[2] and argv[3] are the
  // handles, argv[4] the kind, argv[5] the version and argv[6] the folder. A change here needs one
  // there too, including its count of 7.
  std::wstring command_line = quote_command_line(
      {waiter, kAfterInstallSwitch, handle_argument(process), handle_argument(thread),
       kind == update::InstallerKind::kExecutable ? L"nsis" : L"msi", widen(version), install_dir});
  // Its own folder as its current folder: it holds nothing in the install folder.
  std::wstring folder = waiter.substr(0, waiter.find_last_of(L'\\'));
  STARTUPINFOEXW startup{};
  // The size of the extended structure, since EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW
  // read the attribute list behind StartupInfo.
  startup.StartupInfo.cb = sizeof(startup);
  // It shows no window: no busy pointer while it waits.
  startup.StartupInfo.dwFlags = STARTF_FORCEOFFFEEDBACK;
  startup.lpAttributeList = inherited->attributes();
  PROCESS_INFORMATION info{};
  // Inheritance must be on (TRUE) for the listed handles to pass. CreateProcessW may write into
  // the command line, hence the mutable buffer.
  const BOOL started = ::CreateProcessW(
      waiter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
      folder.c_str(), &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  // A started waiter holds its own copies by now, so the duplicates go on success and failure
  // alike.
  close_inherited();
  if (!started) {
    return Error{"cannot start " + narrow(waiter) + ": " + os_error_text(error)};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

int run_after_install_waiter(const std::vector<std::wstring>& argv) {
  if (argv.size() != 7 || argv[1] != kAfterInstallSwitch) return 2;
  const auto installer = handle_argument(argv[2]);
  const auto thread = handle_argument(argv[3]);
  // Checked before either handle is used: a 2 from here leaves the installer and the folder
  // untouched.
  if (!installer || !thread || (argv[4] != L"nsis" && argv[4] != L"msi")) return 2;
  const auto kind = argv[4] == L"nsis" ? update::InstallerKind::kExecutable
                                       : update::InstallerKind::kWindowsInstaller;
  const std::string version = narrow(argv[5]);
  const std::wstring& install_dir = argv[6];
  const std::string dir = narrow(install_dir);

  // Waiting comes before the copy as well as the install. An executable installer goes straight on
  // to the copy.
  if (kind == update::InstallerKind::kWindowsInstaller) wait_for_the_folder(install_dir);
  // The release there now is kept until the new one has started; without a
  // copy of it, nothing is installed.
  const std::wstring kept = own_folder() + L"\\" + kKeptFolder;
  if (Status keeping = keep_earlier_release(install_dir, kind, kept); !keeping) {
    // The installer is still suspended, so ending it here means that it has changed nothing. The
    // wait sees it gone before the Launcher starts again.
    log::error("update", keeping.error() + "; " + version + " was not installed into " + dir);
    ::TerminateProcess(*installer, ERROR_INSTALL_USEREXIT);
    ::WaitForSingleObject(*installer, INFINITE);
    return start_launcher_again(install_dir);
  }
  // ResumeThread returns the earlier suspend count, or -1 as a DWORD on failure. The installer is
  // then ended with ERROR_INSTALL_USEREXIT, which installed() rejects for both kinds, so the
  // ordinary failure path below removes the copy and starts the Launcher.
  if (::ResumeThread(*thread) == static_cast<DWORD>(-1)) {
    log::error("update", "the installer of " + version + " cannot be let run: " +
                             os_error_text(::GetLastError()) + "; nothing was installed");
    ::TerminateProcess(*installer, ERROR_INSTALL_USEREXIT);
  }
  ::CloseHandle(*thread);
  if (::WaitForSingleObject(*installer, INFINITE) != WAIT_OBJECT_0) return 2;
  DWORD code = 0;
  ::GetExitCodeProcess(*installer, &code);
  ::CloseHandle(*installer);
  if (!installed(kind, code)) {
    // The installer put the earlier files back itself.
    log::info("update", "the installer of " + version + " ended with " + std::to_string(code) +
                            ": the release installed before stays in " + dir);
    remove_tree(kept);
    return start_launcher_again(install_dir);
  }

  const TrialOutcome outcome = watch_new_release(install_dir, update::trial_limits());
  if (outcome.verdict == update::ReleaseTrial::Verdict::kStarted) {
    log::info("update", version + " has started in " + dir + ": " + outcome.seen);
    remove_tree(kept);
    return 0;
  }
  log::error("update",
             version + " did not start in " + dir + ", so it is taken back: " + outcome.seen);
  // Recorded before the earlier Launcher starts, and whether or not the taking back succeeds. A
  // refusal that cannot be recorded is logged and does not stop the restore.
  if (Status refused = update::refuse_version(version); !refused) {
    log::error("update", "cannot record that " + version +
                             " is not to be installed again: " + refused.error());
  }
  // On failure the kept copy stays, as the earlier release may still have to be restored from it;
  // only success removes it. The Launcher is started in both cases.
  if (Status back = take_back(install_dir, kept, version); !back) {
    log::error("update", "the release before " + version + " is not back whole in " + dir + ": " +
                             back.error() + "; the next start of the Launcher there tries again");
  } else {
    remove_tree(kept);
    log::info("update", "the release before " + version + " is back in " + dir);
  }
  return start_launcher_again(install_dir);
}

}  // namespace tidewick::platform
