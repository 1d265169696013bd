// A stand-in for a release under trial, in two parts:
//  - run with /PASSIVE, the release's installer: it copies every file of the
//    folder $TIDEWICK_TEST_RELEASE_FILES into the folder after "/D=" (the
//    rest of its command line) and ends with 0;
//  - else the release's Launcher: what it does is the word in tidewick.ico
//    beside it ("exit", "crash", "hang", "engine-dies", "good"). It reports
//    on the trial's channel as the Launcher does ("shown", "engine-started",
//    "engine-ended <status>") and starts tidewick-desk.exe beside it (the
//    scripted Engine) as its Engine, which writes its process id to
//    $TIDEWICK_TEST_ENGINE_PID_FILE.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ports/trial_report.h"

namespace {

std::wstring own_folder() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L'\\'));
}

int install() {
  const std::wstring line = ::GetCommandLineW();
  const std::size_t at = line.find(L"/D=");
  wchar_t from[MAX_PATH] = {};
  if (at == std::wstring::npos ||
      !::GetEnvironmentVariableW(L"TIDEWICK_TEST_RELEASE_FILES", from, MAX_PATH)) {
    return 2;
  }
  const std::wstring to = line.substr(at + 3);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((std::wstring(from) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 2;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = found.cFileName;
    if (!::CopyFileW((std::wstring(from) + L"\\" + name).c_str(), (to + L"\\" + name).c_str(),
                     FALSE)) {
      return 2;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

HANDLE start_engine(const wchar_t* mode) {
  ::SetEnvironmentVariableW(L"SCRIPTED_ENGINE_MODE", mode);
  wchar_t pids[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"TIDEWICK_TEST_ENGINE_PID_FILE", pids, MAX_PATH)) {
    ::SetEnvironmentVariableW(L"SCRIPTED_ENGINE_PID_FILE", pids);
  }
  const std::wstring program = own_folder() + L"\\tidewick-desk.exe";
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    std::_Exit(7);
  }
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

[[noreturn]] void hang() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (std::wstring(::GetCommandLineW()).find(L" /PASSIVE") != std::wstring::npos) return install();
  auto report = tidewick::platform::take_trial_report();
  const auto send = [&](const std::string& line) {
    if (report) report->send(line);
  };
  std::ifstream in(std::filesystem::path(own_folder() + L"\\tidewick.ico"), std::ios::binary);
  const std::string behaviour((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  if (behaviour == "exit") return 0;
  if (behaviour == "crash") {
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
  }
  if (behaviour == "hang") {
    start_engine(L"stall");
    hang();
  }
  if (behaviour == "engine-dies") {
    send("shown");
    const HANDLE engine = start_engine(L"exit");
    send("engine-started");
    ::WaitForSingleObject(engine, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(engine, &code);
    send("engine-ended " + std::to_string(code));
    hang();
  }
  if (behaviour == "good") {
    send("shown");
    start_engine(L"stall");
    send("engine-started");
    hang();
  }
  return 9;
}
