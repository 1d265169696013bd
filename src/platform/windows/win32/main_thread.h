// The main thread's task queue: work handed over from any thread runs on the
// main thread, in the order it was posted, driven by a message-only window.
// One task runs per message, so a task that opens a modal loop (the folder
// picker) does not hold up the tasks after it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace tidewick::win32 {

class MainThreadQueue {
 public:
  // Made on the main thread, whose message loop then runs the tasks.
  static Result<std::unique_ptr<MainThreadQueue>> create();
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Any thread.
  void post(std::function<void()> task);

 private:
  MainThreadQueue() = default;
  template <typename Owner>
  friend LRESULT CALLBACK route_messages(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void run_next();

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool message_pending_ = false;  // at most one message waits in the queue
};

}  // namespace tidewick::win32
