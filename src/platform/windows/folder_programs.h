// The programs that run from a folder: any process whose program file lies in
// that folder or below it. An install that replaces files in place (Windows
// Installer) waits until none runs, so that no file it replaces is in use and
// no restart of the computer is needed.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace tidewick::platform {

// A process found running from a folder: its id, its program file, and a
// handle that can wait for it (SYNCHRONIZE) or end it (PROCESS_TERMINATE),
// closed with the object.
class FolderProgram {
 public:
  FolderProgram(DWORD id, std::wstring program, HANDLE handle);
  ~FolderProgram();
  FolderProgram(FolderProgram&& other) noexcept;
  FolderProgram& operator=(FolderProgram&&) = delete;
  FolderProgram(const FolderProgram&) = delete;
  FolderProgram& operator=(const FolderProgram&) = delete;

  DWORD id() const { return id_; }
  const std::wstring& program() const { return program_; }
  HANDLE handle() const { return handle_; }

 private:
  DWORD id_;
  std::wstring program_;
  HANDLE handle_;
};

// The processes of this user that run a program from `folder` or a folder
// below it, this process aside. A process that cannot be opened (another
// account's) is not counted: it could not run from the user's folder.
std::vector<FolderProgram> programs_running_from(const std::wstring& folder);

// Waits until no program runs from `folder`, at most `at_most`. Waits on the
// processes themselves, looking again whenever one ends (another may have
// started). Returns those still running when the time is up, else nothing.
std::vector<FolderProgram> wait_until_no_program_runs_from(const std::wstring& folder,
                                                           std::chrono::milliseconds at_most);

}  // namespace tidewick::platform
