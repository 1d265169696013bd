// The window shell: what the Launcher asks of the window, its page and the
// tray, the same on every system. The shell owns what does not depend on the
// system: the hand-off of work to the main thread and the worker pool, the
// main-thread checks, the check that a script goes only to one of the
// application's own pages, the order of start-up (the window and its view,
// the set-up step, the window shown, the event loop), the hidden window's one
// timer, the end of the user's session and the exit status.
//
// A system's windowing (platform/<system>/) derives from it and implements
// the steps below, each a short sequence of the system's calls: the event
// loop, the window with its view, the page's scripts, the tray, a system
// timer and the view's release. It reports back through the protected
// calls (window_event, session_ended, timer_fired).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/folder_picker.h"
#include "ports/windowing.h"
#include "runtime/app_handle.h"
#include "runtime/thread_hand_off.h"

namespace tidewick::shell {

struct ShellHandlers {
  // Run once on the main thread after the window exists and before it is
  // shown; an error ends start-up with a failure status.
  std::function<Status()> setup;
  std::function<void(platform::Window& window, platform::WindowEvent event)> window_event;
  // The user's session ends, or the system asks the Launcher to end (a
  // signal on Linux; the end-session messages on Windows, Restart Manager's
  // among them). `why` says which, for the log. Called on the main thread,
  // from set-up on; when it returns, the Engine has been told to quit.
  // Without it the session's end is an exit with status 0.
  std::function<void(std::string_view why)> session_end;
  platform::PageHost* page = nullptr;
};

// The exit status of an abandoned start-up.
inline constexpr int kStartupFailed = 1;

class WindowShell : public runtime::AppHandle {
 public:
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  void emit(std::string_view event, std::string payload_json) final;
  void run_on_main(std::function<void()> task) final;
  void run_in_background(std::function<void()> task) final;

  // Creates the window "main" with its page, runs the set-up step, shows the
  // window and runs the event loop until exit is requested. Returns the
  // process's exit status. Called on the main thread.
  int run(ShellHandlers handlers);

  // nullptr when no window carries `label`. Main thread only.
  platform::Window* find_window(std::string_view label);

  // Builds the tray icon; its handlers are called on the main thread. Fails
  // when the icon or its menu cannot be made. Main thread only.
  Status build_tray(platform::TrayIconSettings settings);

  // Whether a tray host shows the icon now. Without one a hidden window
  // could never be brought back. Main thread only.
  bool tray_shown() const;

  platform::FolderPicker& folder_picker();

  // Runs `script` in the page of `view` if that view still shows one of the
  // application's own pages; otherwise drops it. Main thread only.
  void run_script(platform::ViewId view, const std::string& script);

  // Ends the event loop; run() then returns `code`. Before the loop runs, it
  // keeps the loop from starting. Main thread only.
  void request_exit(int code);

  // The hidden window's one timer (shell/page_release_in_tray.h): runs `due` once
  // on the main thread after `delay`, unless cancel_timer() comes first;
  // starting it again replaces the pending one. Main thread only.
  void start_timer(std::chrono::milliseconds delay, std::function<void()> due);
  void cancel_timer();

  // Lets the page's web content go while the window is hidden: the view, and
  // the processes that show the page end; the window stays. Main thread only.
  void release_page();
  // After release_page(): makes the page's view again in the window, with
  // the page's background until its first paint, and loads the start page.
  // A view that cannot be made again ends the Launcher as at start-up.
  // Called before the window is shown. Main thread only.
  void restore_page();

 protected:
  // `post` queues a task for the system's main loop, after those queued
  // before it, from any thread (runtime::ThreadHandOff::PostToMain). It may
  // be called while the shell is destroyed: what it reaches must outlive
  // the shell or be held by the function itself.
  explicit WindowShell(runtime::ThreadHandOff::PostToMain post);

  // What the system reports, on the main thread.
  void window_event(platform::Window& window, platform::WindowEvent event);
  // The session ends (`why`: which signal or message, for the log).
  void session_ended(std::string_view why);
  // The system timer armed by arm_timer() went off.
  void timer_fired();
  // Where the page's messages go; set from run() on.
  platform::PageHost& page() const { return *handlers_.page; }

  // The steps each system implements. Main thread, and only from the shell.

  // Readies the system for a window (its display, its COM apartment, its
  // watch for the session's end). False when it cannot: start-up ends with
  // kStartupFailed, and the step has logged why.
  virtual bool start_system() = 0;
  // Makes the window "main", hidden, with its view, whose start page starts
  // loading. An error abandons start-up.
  virtual Status open_window() = 0;
  virtual void show_window() = 0;
  // Runs the event loop until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // After the loop (or an abandoned start-up): the tray icon, the view and
  // the window go, and what start_system() readied.
  virtual void stop_system() = 0;
  // The window "main"; nullptr before open_window() made it.
  virtual platform::Window* main_window() = 0;
  virtual Status make_tray(platform::TrayIconSettings settings) = 0;
  virtual bool tray_visible() const = 0;
  virtual platform::FolderPicker& picker() = 0;
  // The address of the document `view` shows now; nullopt when `view` is
  // not one of this shell's views or shows none.
  virtual std::optional<std::string> page_address(platform::ViewId view) const = 0;
  // Runs `script` in the document of `view`, whose address the shell checked.
  virtual void run_in_page(platform::ViewId view, const std::string& script) = 0;
  // Starts the system's timer: timer_fired() once after `delay`, unless
  // disarm_timer() comes first; the timer is over when it has fired. False
  // when it cannot be started.
  virtual bool arm_timer(std::chrono::milliseconds delay) = 0;
  // Stops it; nothing when it is not running.
  virtual void disarm_timer() = 0;
  virtual void release_view() = 0;
  // Nothing when a view is there.
  virtual Status restore_view() = 0;

 private:
  // The window and its view, the set-up step, the window shown.
  Status start();

  ShellHandlers handlers_;
  std::function<void()> timer_due_;
  bool timer_armed_ = false;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  bool looping_ = false;
  // Last, so that its workers are joined first, while what they reach is
  // still there.
  runtime::ThreadHandOff hand_off_;
};

}  // namespace tidewick::shell
