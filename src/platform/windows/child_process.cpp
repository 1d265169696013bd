// Child processes on Windows: CreateProcessW by absolute path with a command
// line that CommandLineToArgvW turns back into the argument vector, no console
// window, and three pipes that are the only handles the child inherits. Our
// ends of the pipes are overlapped, so one reader thread waits on both output
// pipes and the input queue's writer waits on the input pipe, and both stop at
// once when the handle goes. The pipes admit the current user only.

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "common/line_splitter.h"
#include "platform/windows/command_line.h"
#include "platform/windows/current_user_only.h"
#include "platform/windows/inherited_handles.h"
#include "platform/windows/text.h"
#include "ports/child_process.h"
#include "runtime/input_queue.h"

namespace tidewick::platform {
namespace {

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
// name is random, the first instance is ours alone, and no other account may
// open or read it.
struct Pipe {
  Handle parent;
  Handle child;
};

Result<Pipe> make_pipe(bool child_reads, CurrentUserOnly& security) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::wstring name = L"\\\\.\\pipe\\tidewick-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(random()) +
                            std::to_wstring(random());
  // Our end of the child's input is two-way only so that it can be peeked at,
  // which tells whether the child still holds its end: the child's end reads
  // only, so nothing ever comes back through it.
  const DWORD parent_access = child_reads ? PIPE_ACCESS_DUPLEX : PIPE_ACCESS_INBOUND;
  Pipe pipe;
  pipe.parent = Handle(::CreateNamedPipeW(
      name.c_str(), parent_access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, security.attributes()));
  if (!pipe.parent) return Error{os_error_text(::GetLastError())};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.child = Handle(::CreateFileW(
      name.c_str(), (child_reads ? GENERIC_READ : GENERIC_WRITE) | FILE_READ_ATTRIBUTES, 0,
      &inherit, OPEN_EXISTING, 0, nullptr));
  if (!pipe.child) return Error{os_error_text(::GetLastError())};
  return pipe;
}

// The child's input: an overlapped pipe with at most one write in flight,
// always started by the queue's writer thread (a thread that ends takes its
// pending writes with it). The bytes it took stay in its buffer until the
// pipe has taken them all; what a write leaves over is written again before
// anything newer. The write's event is set whenever no write is pending, so
// a waiting thread needs no lock.
class WindowsInputPipe final : public InputPipe {
 public:
  WindowsInputPipe(Handle pipe, HANDLE process, HANDLE stop)
      : pipe_(std::move(pipe)), process_(process), stop_(stop) {}

  ~WindowsInputPipe() override {
    if (in_flight_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
    }
  }

  Result<std::size_t> write_now(std::string_view bytes) override {
    while (in_flight_ || !buffer_.empty()) {
      if (in_flight_) {
        if (::WaitForSingleObject(done_.get(), 0) != WAIT_OBJECT_0) return std::size_t{0};
        in_flight_ = false;
        DWORD written = 0;
        if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &written, FALSE)) {
          const DWORD error = ::GetLastError();
          buffer_.clear();
          return Error{os_error_text(error)};
        }
        buffer_.erase(0, written);
      }
      if (!buffer_.empty()) {
        if (Status started = start_write(); !started) return Error{started.error()};
      }
    }
    if (bytes.empty()) return std::size_t{0};
    buffer_.assign(bytes.substr(0, kPipeBuffer));
    const std::size_t taken = buffer_.size();
    if (Status started = start_write(); !started) return Error{started.error()};
    return taken;
  }

  // Real writes belong to the writer thread, except to an Engine that no
  // longer reads its input (it has ended, or it runs but closed its end):
  // with nobody reading, the write fails at once, with the system's text for
  // it. (A zero-byte write is no test: a reader takes it for the end of its
  // input.)
  Result<std::size_t> try_write(std::string_view bytes) override {
    if (busy() || !reader_gone()) return std::size_t{0};
    OVERLAPPED direct{};
    Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    direct.hEvent = done.get();
    const std::string_view chunk = bytes.substr(0, kPipeBuffer);
    DWORD written = 0;
    if (!::WriteFile(pipe_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), nullptr,
                     &direct)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return Error{os_error_text(error)};
      // Someone else still reads (a program the Engine passed its input on
      // to): this thread must not leave the write behind.
      ::CancelIoEx(pipe_.get(), &direct);
    }
    ::GetOverlappedResult(pipe_.get(), &direct, &written, TRUE);
    return std::size_t{written};
  }

  bool busy() const override { return in_flight_ || !buffer_.empty(); }

  // Whether the child has ended or closed its end of the pipe. A peek at a
  // pipe whose other end is closed fails; while it is open, it finds nothing.
  bool reader_gone() const {
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return true;
    DWORD available = 0;
    return !::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr);
  }

  bool wait_writable() override {
    const std::array<HANDLE, 2> waits{done_.get(), stop_};
    return ::WaitForMultipleObjects(2, waits.data(), FALSE, INFINITE) == WAIT_OBJECT_0;
  }

  void wake() override { ::SetEvent(stop_); }

 private:
  // Starts writing the buffer. Finished at once or not, its outcome is
  // collected by the next write_now; a pipe that is already broken fails here.
  Status start_write() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_.get();
    if (!::WriteFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                     &overlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      const DWORD error = ::GetLastError();
      buffer_.clear();
      ::SetEvent(done_.get());
      return Error{os_error_text(error)};
    }
    in_flight_ = true;
    return ok_status();
  }

  Handle pipe_;
  const HANDLE process_;
  const HANDLE stop_;
  Handle done_{::CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  OVERLAPPED overlapped_{};
  std::string buffer_;
  bool in_flight_ = false;
};

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle process, DWORD pid, Handle in, Handle out, Handle err,
               ChildOutputEvents events, std::size_t max_line)
      : process_(std::move(process)),
        pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        events_(std::move(events)),
        splitter_(max_line),
        in_(std::move(in), process_.get(), stop_.get()),
        input_(in_) {
    reader_ = std::thread([this] { read_output(); });
  }

  ~WindowsChild() override {
    in_.wake();  // ends the reader's waits as well
    reader_.join();
  }

  int pid() const override { return static_cast<int>(pid_); }

  Status write_stdin(std::string_view bytes) override { return input_.write(bytes); }

  bool flush_stdin(std::chrono::milliseconds within) override { return input_.flush(within); }

 private:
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
  Handle out_, err_, stop_;
  ChildOutputEvents events_;
  LineSplitter splitter_;
  WindowsInputPipe in_;
  InputQueue input_;  // after the pipe it writes to
  std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn_child(SpawnRequest request) {
  auto security = CurrentUserOnly::make();
  if (!security) return Error{security.error()};
  auto in = make_pipe(/*child_reads=*/true, *security);
  if (!in) return Error{in.error()};
  auto out = make_pipe(false, *security);
  if (!out) return Error{out.error()};
  auto err = make_pipe(false, *security);
  if (!err) return Error{err.error()};

  // Only the three pipe ends reach the child.
  auto inherited = InheritedHandles::make({in->child.get(), out->child.get(), err->child.get()});
  if (!inherited) return Error{inherited.error()};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->child.get();
  startup.StartupInfo.hStdOutput = out->child.get();
  startup.StartupInfo.hStdError = err->child.get();
  startup.lpAttributeList = inherited->attributes();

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
  if (!started) return Error{os_error_text(error)};
  ::CloseHandle(info.hThread);

  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(
      Handle(info.hProcess), info.dwProcessId, std::move(in->parent), std::move(out->parent),
      std::move(err->parent), std::move(request.events), request.max_line_bytes));
}

}  // namespace tidewick::platform
