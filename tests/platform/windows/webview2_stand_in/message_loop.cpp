/*
 * Queues work from any thread for the UI thread and keeps the journal. `later` puts a task in the
 * deque and posts one message; the hidden window's procedure takes one task per message, in order,
 * so work runs only while that thread pumps messages. The mutex guards the deque alone: the
 * journal and the handler mark rely on being used on the UI thread.
 */
#include "message_loop.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>

namespace webview2_stand_in {
namespace {

constexpr UINT kRunTask = WM_APP;
constexpr UINT kProbe = WM_APP + 1;

std::mutex tasks_mutex;
std::deque<std::function<void()>> tasks;
HWND loop_window = nullptr;
const char* inside_handler = nullptr;
nlohmann::json entries = nlohmann::json::array();

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex);
      if (tasks.empty()) return 0;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Run with the lock released, since a task may itself call `later`, which takes the same
    // mutex.
    task();
    return 0;
  }
  if (message == kProbe) {
    if (inside_handler) note({{"nested_loop_in", inside_handler}});
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void attach_to_ui_thread() {
  if (loop_window) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = loop_window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"webview2-stand-in";
  ::RegisterClassExW(&window_class);
  loop_window = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, window_class.hInstance, nullptr);
}

void later(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex);
    tasks.push_back(std::move(task));
  }
  ::PostMessageW(loop_window, kRunTask, 0, 0);
}

nlohmann::json on_ui_thread(std::function<nlohmann::json()> task) {
  std::promise<nlohmann::json> done;
  auto answer = done.get_future();
  // Capturing locals by reference works because this call does not return before the task has set
  // the answer.
  later([&] { done.set_value(task()); });
  return answer.get();
}

void deliver(const char* what, const std::function<void()>& call) {
  // The outer mark is restored afterwards, so deliveries can nest. With no inner loop the probe is
  // dispatched once the mark is back to null, and notes nothing.
  const char* const outer = inside_handler;
  inside_handler = what;
  // Dispatched only by a message loop run before the handler returns.
  ::PostMessageW(loop_window, kProbe, 0, 0);
  call();
  inside_handler = outer;
}

void note(nlohmann::json entry) {
  const std::string line = entry.dump() + "\n";
  entries.push_back(std::move(entry));
  wchar_t path[MAX_PATH];
  if (::GetEnvironmentVariableW(L"TIDEWICK_WEBVIEW2_STAND_IN_JOURNAL", path, MAX_PATH) == 0) return;
  // Opened and closed for each entry, so lines already written survive the end of the process.
  if (FILE* file = ::_wfopen(path, L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

const nlohmann::json& journal() { return entries; }

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminator: "abc" gives 4, so 3 characters are kept.
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // An explicit length is passed, so no terminator is counted here.
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  if (size > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

}  // namespace webview2_stand_in
