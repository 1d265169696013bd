// The trial's channel on Windows: the write end of an anonymous pipe whose
// handle value the watcher puts in the environment, inherited by this
// process alone.
#include "ports/trial_report.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>

#include "update/release_trial.h"

namespace tidewick::platform {
namespace {

class PipeReport final : public TrialReport {
 public:
  explicit PipeReport(HANDLE pipe) : pipe_(pipe) {}
  ~PipeReport() override { ::CloseHandle(pipe_); }
  PipeReport(const PipeReport&) = delete;
  PipeReport& operator=(const PipeReport&) = delete;

  void send(std::string_view line) override {
    const std::string text = std::string(line) + "\n";
    std::lock_guard lock(mutex_);
    DWORD written = 0;
    // The watcher reads as lines come; a pipe it closed fails the write,
    // which changes nothing.
    (void)::WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

 private:
  std::mutex mutex_;
  HANDLE pipe_;
};

}  // namespace

std::unique_ptr<TrialReport> take_trial_report() {
  const std::wstring name(update::kTrialChannelVariable.begin(),
                          update::kTrialChannelVariable.end());
  wchar_t value[32];
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value, 32);
  if (length == 0 || length >= 32) return nullptr;
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  wchar_t* end = nullptr;
  const unsigned long long number = std::wcstoull(value, &end, 10);
  if (end == value || *end != L'\0' || number == 0) return nullptr;
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  // Only a pipe that is really there; nothing the Launcher starts inherits it.
  if (::GetFileType(pipe) != FILE_TYPE_PIPE ||
      !::SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0)) {
    return nullptr;
  }
  return std::make_unique<PipeReport>(pipe);
}

}  // namespace tidewick::platform
