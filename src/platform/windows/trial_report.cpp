// The trial report on Windows: $TIDEWICK_RELEASE_TRIAL holds the decimal
// value of the write end of a pipe that the waiter (after_install.h) let
// this process inherit, and nothing else of its. The handle stops being
// inheritable at once, so that the Engine and the other programs this
// Launcher starts do not get it; the pipe is made non-blocking, so that a
// waiter that does not read never holds the Launcher up.
#include "platform/trial_report.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

namespace tidewick::platform {
namespace {

constexpr wchar_t kVariable[] = L"TIDEWICK_RELEASE_TRIAL";

class PipeReport final : public TrialReport {
 public:
  explicit PipeReport(HANDLE pipe) : pipe_(pipe) {}
  ~PipeReport() override {
    if (pipe_) ::CloseHandle(pipe_);
  }
  PipeReport(const PipeReport&) = delete;
  PipeReport& operator=(const PipeReport&) = delete;

  void send(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    if (!pipe_) return;
    const std::string whole = std::string(line) + "\n";
    DWORD written = 0;
    // A waiter that has gone (the pipe is closed) or reads nothing (the
    // pipe is full) gets no more lines.
    if (!::WriteFile(pipe_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) ||
        written != whole.size()) {
      ::CloseHandle(pipe_);
      pipe_ = nullptr;
    }
  }

 private:
  std::mutex mutex_;
  HANDLE pipe_;
};

}  // namespace

std::unique_ptr<TrialReport> take_trial_report() {
  wchar_t value[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(kVariable, value, 32);
  if (n == 0) return nullptr;
  // Gone from this process's environment and from the C library's copy.
  ::SetEnvironmentVariableW(kVariable, nullptr);
  ::_wputenv_s(kVariable, L"");
  if (n >= 32) return nullptr;
  wchar_t* end = nullptr;
  const unsigned long long number = std::wcstoull(value, &end, 10);
  if (*value == L'\0' || *end != L'\0' || number == 0) return nullptr;
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  if (::GetFileType(pipe) != FILE_TYPE_PIPE) return nullptr;
  ::SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
  DWORD mode = PIPE_NOWAIT;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  return std::make_unique<PipeReport>(pipe);
}

}  // namespace tidewick::platform
