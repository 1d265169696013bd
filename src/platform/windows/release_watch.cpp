#include "platform/windows/release_watch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/line_splitter.h"
#include "common/result.h"
#include "config/app_config.h"
#include "platform/windows/command_line.h"
#include "platform/windows/inherited_handles.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

using Clock = update::ReleaseTrial::Clock;

// The variable that names the channel (update/release_trial.h).
const std::wstring kTrialVariable(update::kTrialChannelVariable.begin(),
                                  update::kTrialChannelVariable.end());

// Lines read from the pipe by a thread of their own; an event tells the
// watching thread that some are there, or that the pipe has closed. The
// pipe's last writer may outlive the watch (a Launcher that started): the
// thread then holds what it shares and ends with the process.
class LineReader {
 public:
  explicit LineReader(HANDLE pipe) : shared_(std::make_shared<Shared>()) {
    shared_->pipe = pipe;
    shared_->ready = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread([shared = shared_] { run(*shared); }).detach();
  }

  HANDLE ready() const { return shared_->ready; }

  std::deque<std::string> take() {
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->lines, {});
  }

  // Waits until the pipe has closed, at most `at_most`.
  void wait_closed(std::chrono::milliseconds at_most) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, at_most, [this] { return shared_->closed; });
  }

 private:
  struct Shared {
    HANDLE pipe = nullptr;
    HANDLE ready = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool closed = false;
  };

  static void run(Shared& shared) {
    LineSplitter splitter(4096);  // no line is that long
    char buffer[512];
    DWORD read = 0;
    while (::ReadFile(shared.pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      const std::lock_guard lock(shared.mutex);
      splitter.feed(std::string_view(buffer, read), [&](std::string_view line) {
        line.remove_suffix(1);  // its line feed
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        shared.lines.emplace_back(line);
      });
      ::SetEvent(shared.ready);
    }
    const std::lock_guard lock(shared.mutex);
    shared.closed = true;
    shared.changed.notify_all();
    ::SetEvent(shared.ready);
  }

  std::shared_ptr<Shared> shared_;
};

// This process's environment with $TIDEWICK_RELEASE_TRIAL set to `value`.
std::wstring environment_with_trial(const std::wstring& value) {
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry && *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    if (::CompareStringOrdinal(
            text.c_str(),
            static_cast<int>(std::min<std::size_t>(text.size(), kTrialVariable.size() + 1)),
            (kTrialVariable + L"=").c_str(), -1, TRUE) == CSTR_EQUAL) {
      continue;
    }
    block += text;
    block += L'\0';
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  block += kTrialVariable + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

// Starts the Launcher in `install_dir`, suspended until it is in the job, with
// `pipe` (inheritable) as its one inherited handle.
Result<Started> start_in_job(const std::wstring& install_dir, HANDLE pipe) {
  const std::wstring program = install_dir + L"\\" + widen(config::kLauncherProgram) + L".exe";
  std::wstring command_line = quote_command_line({program});
  auto inherited = InheritedHandles::make({pipe});
  if (!inherited) return Error{"could not be started: " + inherited.error()};
  std::wstring environment =
      environment_with_trial(std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe)));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = inherited->attributes();
  PROCESS_INFORMATION info{};
  const BOOL created =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT,
                       environment.data(), install_dir.c_str(), &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  if (!created) return Error{"could not be started: " + os_error_text(error)};
  Started started{info.hProcess, ::CreateJobObjectW(nullptr, nullptr)};
  // Without a job its Engine could not be ended with it: it does not run.
  if (!started.job || !::AssignProcessToJobObject(started.job, info.hProcess)) {
    const DWORD job_error = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    if (started.job) ::CloseHandle(started.job);
    return Error{"could not be watched: " + os_error_text(job_error)};
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return started;
}

}  // namespace

TrialOutcome watch_new_release(const std::wstring& install_dir,
                               update::ReleaseTrial::Limits limits) {
  update::ReleaseTrial trial(Clock::now(), limits);
  const auto outcome = [&] { return TrialOutcome{trial.verdict(), trial.seen()}; };

  HANDLE reading = nullptr, writing = nullptr;
  if (!::CreatePipe(&reading, &writing, nullptr, 0)) {
    trial.launcher_ended("could not be started: no pipe: " + os_error_text(::GetLastError()),
                         Clock::now());
    return outcome();
  }
  HANDLE inherited = nullptr;
  const BOOL duplicated = ::DuplicateHandle(::GetCurrentProcess(), writing, ::GetCurrentProcess(),
                                            &inherited, 0, TRUE, DUPLICATE_SAME_ACCESS);
  ::CloseHandle(writing);
  if (!duplicated) {
    ::CloseHandle(reading);
    trial.launcher_ended("could not be started: " + os_error_text(::GetLastError()), Clock::now());
    return outcome();
  }
  auto started = start_in_job(install_dir, inherited);
  // The Launcher holds the pipe's one write end from here on.
  ::CloseHandle(inherited);
  if (!started) {
    ::CloseHandle(reading);
    trial.launcher_ended(started.error(), Clock::now());
    return outcome();
  }
  LineReader reader(reading);

  const auto feed = [&] {
    for (const auto& line : reader.take()) trial.report(line, Clock::now());
  };
  while (trial.verdict() == update::ReleaseTrial::Verdict::kPending) {
    const auto deadline = trial.deadline();
    const auto left =
        deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now())
                 : std::chrono::milliseconds(0);
    const std::array<HANDLE, 2> events{reader.ready(), started->process};
    const DWORD woke = ::WaitForMultipleObjects(
        2, events.data(), FALSE, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    feed();
    if (woke == WAIT_OBJECT_0 + 1) {
      // Its last lines first: what it said before it ended counts.
      reader.wait_closed(std::chrono::seconds(2));
      feed();
      DWORD code = 0;
      ::GetExitCodeProcess(started->process, &code);
      // An exit status in the system's range of exceptions is a crash.
      char text[16];
      std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
      trial.launcher_ended(code >= 0xC0000000u ? "crashed (exception " + std::string(text) + ")"
                                               : "ended with exit code " + std::to_string(code),
                           Clock::now());
    }
    trial.tick(Clock::now());
  }
  if (trial.verdict() == update::ReleaseTrial::Verdict::kFailed) {
    ::TerminateJobObject(started->job, 1);
    ::WaitForSingleObject(started->process, 10000);
  }
  ::CloseHandle(started->process);
  ::CloseHandle(started->job);
  return outcome();
}

}  // namespace tidewick::platform
