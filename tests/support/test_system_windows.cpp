
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <psapi.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/windows/text.h"
#include "support/test_system.h"

namespace tidewick::testing {
namespace {

// The scripted Engine ends with the test process that started it.
const bool kParentKnown = [] {
  set_env("SCRIPTED_ENGINE_PARENT", std::to_string(::GetCurrentProcessId()).c_str());
  return true;
}();

}  // namespace

void set_env(const char* name, const char* value) {
  // _putenv_s updates the C runtime's copy and the process environment that
  // CreateProcessW hands on.
  _putenv_s(name, value ? value : "");
}

std::string make_temp_dir(const char* prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path =
        std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) return path.string();
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::uint64_t peak_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PeakWorkingSetSize;
}

void kill_process(long pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  ::TerminateProcess(process, 9);
  ::CloseHandle(process);
}

InheritableProbe::InheritableProbe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE semaphore = ::CreateSemaphoreW(&inherit, 7, 1000, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(semaphore);
  set_env("SCRIPTED_ENGINE_PROBE_HANDLE", std::to_string(handle_).c_str());
}

InheritableProbe::~InheritableProbe() {
  set_env("SCRIPTED_ENGINE_PROBE_HANDLE", nullptr);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The texts come from the system's message table, which differs between
// Windows and Wine; the error codes are the point.
bool pipe_shows_a_live_reader_closing() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
}

std::string missing_program_text() { return platform::os_error_text(ERROR_PATH_NOT_FOUND); }
bool is_closed_pipe_text(const std::string& text) {
  return text == platform::os_error_text(ERROR_NO_DATA) ||
         text == platform::os_error_text(ERROR_BROKEN_PIPE);
}

}  // namespace tidewick::testing
