// Ends the Windows session for the Launcher's window as the system does: it
// sends the window "main" WM_QUERYENDSESSION, then WM_ENDSESSION, with the
// reason given ("shutdown", "logoff" or "closeapp", Restart Manager's), and
// prints what the window answered. For a shutdown or a logoff the system may
// end the process as soon as WM_ENDSESSION returns, so the Launcher is
// ended right then; Restart Manager waits for it to end by itself.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LPARAM reason = 0;
  if (std::strcmp(argv[1], "logoff") == 0) {
    reason = ENDSESSION_LOGOFF;
  } else if (std::strcmp(argv[1], "closeapp") == 0) {
    reason = ENDSESSION_CLOSEAPP;
  } else if (std::strcmp(argv[1], "shutdown") != 0) {
    return 2;
  }
  const HWND window = ::FindWindowW(L"tidewick.main", nullptr);
  if (!window) {
    std::puts("no window");
    return 1;
  }
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, process_id);
  if (!process) return 1;
  DWORD_PTR agreed = 0;
  if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, 5000, &agreed)) {
    std::puts("no answer");
    return 1;
  }
  std::printf("agreed %d\n", agreed ? 1 : 0);
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_NORMAL, 5000, &ignored)) {
    std::puts("no answer");
    return 1;
  }
  if (reason != ENDSESSION_CLOSEAPP) ::TerminateProcess(process, 1);
  ::CloseHandle(process);
  std::puts("ended");
  std::fflush(stdout);
  return 0;
}
