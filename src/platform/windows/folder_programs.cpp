/*
 * Finds running processes by where their program file lies, and waits for them to end. A process
 * snapshot supplies the ids; each process that can be opened is matched by comparing the
 * identities of its program's parent folders with that of the target. Matches carry their open
 * handle, which the waiting loop uses before it takes a new snapshot.
 */
#include "platform/windows/folder_programs.h"

#include <tlhelp32.h>

#include <algorithm>
#include <optional>

#include "platform/windows/file_identity.h"

namespace tidewick::platform {
namespace {

bool lies_in(std::wstring program, const FileIdentity& folder) {
  // Climbs one parent at a time and stops before the drive root: "C:\a\b.exe" is cut at index 4 to
  // test "C:\a", then the slash at index 2 ends the loop.
  for (std::size_t slash = program.find_last_of(L"\\/"); slash != std::wstring::npos && slash > 2;
       slash = program.find_last_of(L"\\/")) {
    program.resize(slash);
    if (const auto parent = file_identity(program); parent && *parent == folder) return true;
  }
  return false;
}

std::optional<std::wstring> program_of(HANDLE process) {
  // Room for the longest path Windows supports; size goes in as the capacity and comes back as the
  // length without the terminator.
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return path;
}

}  // namespace

// Takes ownership of the handle, which the destructor closes.
FolderProgram::FolderProgram(DWORD id, std::wstring program, HANDLE handle)
    : id_(id), program_(std::move(program)), handle_(handle) {}

FolderProgram::~FolderProgram() {
  if (handle_) ::CloseHandle(handle_);
}

FolderProgram::FolderProgram(FolderProgram&& other) noexcept
    : id_(other.id_), program_(std::move(other.program_)), handle_(other.handle_) {
  // Without this the handle would be closed twice, for instance when the vector grows and moves
  // its elements.
  other.handle_ = nullptr;
}

std::vector<FolderProgram> programs_running_from(const std::wstring& folder) {
  std::vector<FolderProgram> found;
  const auto target = file_identity(folder);
  if (!target) return found;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    const HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                      entry.th32ProcessID);
    if (!process) continue;
    auto program = program_of(process);
    // An ended process can still be opened while others hold handles to it; its handle is
    // signaled, so only WAIT_TIMEOUT means it still runs. lies_in comes last because it opens
    // folders.
    if (program && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
        lies_in(*program, *target)) {
      found.emplace_back(entry.th32ProcessID, std::move(*program), process);
    } else {
      ::CloseHandle(process);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

std::vector<FolderProgram> wait_until_no_program_runs_from(const std::wstring& folder,
                                                           std::chrono::milliseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (true) {
    auto running = programs_running_from(folder);
    if (running.empty()) return running;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Checked after the look, so a limit of zero still looks once. The wait below is capped at
    // INFINITE - 1 because INFINITE itself would mean no limit.
    if (left.count() <= 0) return running;
    // Any one ending is a reason to look again; at most 64 can be waited on
    // at once, and the others are seen on the next look.
    std::vector<HANDLE> handles;
    // The handles are borrowed from running, which must live until the wait returns.
    for (const auto& program : running) {
      if (handles.size() == MAXIMUM_WAIT_OBJECTS) break;
      handles.push_back(program.handle());
    }
    ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                             static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1)));
  }
}

}  // namespace tidewick::platform
