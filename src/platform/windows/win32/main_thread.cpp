/*
 * Turns tasks posted from any thread into calls on the thread that made the queue. post stores the
 * task and, if no message is waiting, sends kRunTask to a message-only window; the message loop
 * brings it to handle_message, and run_next takes one task from the front. The mutex guards the
 * deque and message_pending_ together, so both change as one step.
 */
#include "platform/windows/win32/main_thread.h"

#include "platform/windows/text.h"
#include "platform/windows/win32/window_messages.h"

namespace tidewick::win32 {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kClassName[] = L"tidewick.main-thread";

}  // namespace

Result<std::unique_ptr<MainThreadQueue>> MainThreadQueue::create() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = route_messages<MainThreadQueue>;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);  // fails harmlessly when already registered

  std::unique_ptr<MainThreadQueue> queue(new MainThreadQueue());
  queue->window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     window_class.hInstance, queue.get());
  if (!queue->window_) {
    return Error{"the main thread's message window cannot be made: " +
                 platform::os_error_text(::GetLastError())};
  }
  return queue;
}

MainThreadQueue::~MainThreadQueue() {
  // Null when create could not make the window and drops the half-built queue.
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

void MainThreadQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!message_pending_) {
    // A failed PostMessageW leaves the flag false: the task stays queued and the next call tries
    // again.
    message_pending_ = ::PostMessageW(window_, kRunTask, 0, 0) != FALSE;
  }
}

void MainThreadQueue::run_next() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
      message_pending_ = false;
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
    // The next task gets its own message before this one runs: a modal loop
    // inside this task then runs it.
    message_pending_ = !tasks_.empty() && ::PostMessageW(window_, kRunTask, 0, 0) != FALSE;
  }
  // Runs without the lock: a task that itself calls post would otherwise deadlock on the mutex.
  task();
}

LRESULT MainThreadQueue::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTask) return ::DefWindowProcW(window_, message, wparam, lparam);
  run_next();
  return 0;
}

}  // namespace tidewick::win32
