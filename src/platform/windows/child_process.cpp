// Child processes on Windows: CreateProcessW by absolute path with a command
// line that CommandLineToArgvW turns back into the argument vector, no console
// window, and three pipes that are the only handles the child inherits. Our
// ends of the pipes are overlapped, so one reader thread waits on both output
// pipes and a background writer drains what the Engine has not read yet, and
// both stop at once when the handle goes.

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "common/line_splitter.h"
#include "platform/child_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

// How much may wait for a child that has stopped reading its input.
constexpr std::size_t kMaxPendingInput = 1 << 20;
constexpr DWORD kPipeBuffer = 64 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose parent end is overlapped and private, and whose child end is
// inheritable. Named pipes, because anonymous ones cannot be overlapped; the
// name is random and the first instance is ours alone.
struct Pipe {
  Handle parent;
  Handle child;
};

Result<Pipe> make_pipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::wstring name = L"\\\\.\\pipe\\tidewick-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(random()) +
                            std::to_wstring(random());
  const DWORD parent_access = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  Pipe pipe;
  pipe.parent = Handle(::CreateNamedPipeW(
      name.c_str(), parent_access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr));
  if (!pipe.parent) return Error{os_error_text(::GetLastError())};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.child = Handle(::CreateFileW(
      name.c_str(), (child_reads ? GENERIC_READ : GENERIC_WRITE) | FILE_READ_ATTRIBUTES, 0,
      &inherit, OPEN_EXISTING, 0, nullptr));
  if (!pipe.child) return Error{os_error_text(::GetLastError())};
  return pipe;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle process, DWORD pid, Handle in, Handle out, Handle err,
               ChildOutputEvents events, std::size_t max_line)
      : process_(std::move(process)),
        pid_(pid),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        events_(std::move(events)),
        splitter_(max_line) {
    writer_ = std::thread([this] { write_pending(); });
    reader_ = std::thread([this] { read_output(); });
  }

  ~WindowsChild() override {
    {
      std::lock_guard lock(write_mutex_);
      stopping_ = true;
    }
    write_cv_.notify_all();
    ::SetEvent(stop_.get());
    writer_.join();
    reader_.join();
  }

  int pid() const override { return static_cast<int>(pid_); }

  // Every write goes through the background writer, which is the only
  // thread that writes: lines stay whole and in call order, and the caller
  // never waits for the Engine to read.
  Status write_stdin(std::string_view bytes) override {
    std::lock_guard lock(write_mutex_);
    if (write_error_) return Error{*write_error_};
    if (pending_.size() + bytes.size() > kMaxPendingInput) {
      return Error{"엔진이 명령을 읽지 않습니다."};
    }
    pending_.append(bytes);
    write_cv_.notify_one();
    return ok_status();
  }

 private:
  // One overlapped write of `bytes`, waiting for it or for the stop event.
  // Returns the bytes written, or the error (nothing when stopping).
  std::optional<Result<DWORD>> write_once(std::string_view bytes) {
    OVERLAPPED overlapped{};
    Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = done.get();
    DWORD written = 0;
    if (!::WriteFile(in_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                     &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return Result<DWORD>(Error{os_error_text(error)});
      const std::array<HANDLE, 2> waits{done.get(), stop_.get()};
      if (::WaitForMultipleObjects(2, waits.data(), FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(in_.get(), &overlapped);
        ::GetOverlappedResult(in_.get(), &overlapped, &written, TRUE);
        return std::nullopt;
      }
    }
    if (!::GetOverlappedResult(in_.get(), &overlapped, &written, TRUE)) {
      return Result<DWORD>(Error{os_error_text(::GetLastError())});
    }
    return Result<DWORD>(written);
  }

  void write_pending() {
    std::unique_lock lock(write_mutex_);
    while (true) {
      write_cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      const std::string chunk = pending_.substr(0, kPipeBuffer);
      lock.unlock();
      const auto written = write_once(chunk);
      lock.lock();
      if (!written) return;  // stopping
      if (*written) {
        pending_.erase(0, **written);
      } else {
        write_error_ = written->error();
        pending_.clear();
      }
    }
  }

  struct PendingRead {
    HANDLE pipe;
    Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    std::array<char, 64 * 1024> buffer{};
    bool open = true;
    bool in_flight = false;
  };

  // Starts a read; false when the pipe has closed.
  bool start_read(PendingRead& r) {
    r.overlapped = OVERLAPPED{};
    r.overlapped.hEvent = r.event.get();
    ::ResetEvent(r.event.get());
    if (::ReadFile(r.pipe, r.buffer.data(), static_cast<DWORD>(r.buffer.size()), nullptr,
                   &r.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      r.in_flight = true;
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_BROKEN_PIPE && events_.read_error) events_.read_error(os_error_text(error));
    return false;
  }

  void deliver(bool is_out, std::string_view chunk) {
    if (is_out) {
      splitter_.feed(chunk, [this](std::string_view line) {
        if (events_.stdout_line) events_.stdout_line(line);
      });
    } else if (events_.stderr_chunk) {
      events_.stderr_chunk(chunk);
    }
  }

  void read_output() {
    std::array<PendingRead, 2> reads{PendingRead{out_.get()}, PendingRead{err_.get()}};
    for (auto& r : reads) r.open = start_read(r);

    while (reads[0].open || reads[1].open) {
      std::vector<HANDLE> waits{stop_.get()};
      for (auto& r : reads) {
        if (r.open) waits.push_back(r.event.get());
      }
      const DWORD which =
          ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 || which == WAIT_FAILED) {
        for (auto& r : reads) {
          if (r.open && r.in_flight) {
            ::CancelIoEx(r.pipe, &r.overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(r.pipe, &r.overlapped, &ignored, TRUE);
          }
        }
        return;  // the Launcher is going away
      }
      for (std::size_t i = 0; i < reads.size(); ++i) {
        auto& r = reads[i];
        if (!r.open || ::WaitForSingleObject(r.event.get(), 0) != WAIT_OBJECT_0) continue;
        r.in_flight = false;
        DWORD n = 0;
        if (!::GetOverlappedResult(r.pipe, &r.overlapped, &n, FALSE)) {
          const DWORD error = ::GetLastError();
          if (error != ERROR_BROKEN_PIPE && events_.read_error) {
            events_.read_error(os_error_text(error));
          }
          r.open = false;
        } else {
          deliver(i == 0, std::string_view(r.buffer.data(), n));
          r.open = start_read(r);
        }
        if (!r.open && i == 0) {
          splitter_.finish([this](std::string_view line) {
            if (events_.stdout_line) events_.stdout_line(line);
          });
        }
      }
    }

    // Both pipes closed: wait for the child to end, unless the Launcher ends first.
    const std::array<HANDLE, 2> waits{process_.get(), stop_.get()};
    if (::WaitForMultipleObjects(2, waits.data(), FALSE, INFINITE) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    if (events_.terminated) events_.terminated(static_cast<int>(code));
    if (events_.end_of_stream) events_.end_of_stream();
  }

  Handle process_;
  const DWORD pid_;
  Handle in_, out_, err_, stop_;
  ChildOutputEvents events_;
  LineSplitter splitter_;

  std::mutex write_mutex_;
  std::condition_variable write_cv_;
  std::string pending_;
  std::optional<std::string> write_error_;
  bool stopping_ = false;

  std::thread writer_;
  std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn_child(SpawnRequest request) {
  auto in = make_pipe(/*child_reads=*/true);
  if (!in) return Error{in.error()};
  auto out = make_pipe(false);
  if (!out) return Error{out.error()};
  auto err = make_pipe(false);
  if (!err) return Error{err.error()};

  // Only the three pipe ends reach the child, whatever else the Launcher
  // holds as inheritable (sockets, listeners, files).
  std::array<HANDLE, 3> inherited{in->child.get(), out->child.get(), err->child.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), sizeof(inherited), nullptr, nullptr)) {
    return Error{os_error_text(::GetLastError())};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->child.get();
  startup.StartupInfo.hStdOutput = out->child.get();
  startup.StartupInfo.hStdError = err->child.get();
  startup.lpAttributeList = attributes;

  const std::wstring program = widen(request.program);
  std::vector<std::wstring> argv{program};
  for (const auto& arg : request.args) argv.push_back(widen(arg));
  std::wstring command_line = quote_command_line(argv);

  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) return Error{os_error_text(error)};
  ::CloseHandle(info.hThread);

  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(
      Handle(info.hProcess), info.dwProcessId, std::move(in->parent), std::move(out->parent),
      std::move(err->parent), std::move(request.events), request.max_line_bytes));
}

}  // namespace tidewick::platform
