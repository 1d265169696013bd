#include "shell/window_shell.h"

#include <utility>

#include "common/log.h"
#include "config/app_config.h"
#include "runtime/main_thread.h"

namespace tidewick::shell {

WindowShell::WindowShell(runtime::ThreadHandOff::PostToMain post)
    : hand_off_(std::move(post), [this](const std::vector<runtime::PageEvent>& batch) {
        if (handlers_.page) handlers_.page->emit_all(batch);
      }) {}

WindowShell::~WindowShell() = default;

void WindowShell::emit(std::string_view event, std::string payload_json) {
  hand_off_.emit(event, std::move(payload_json));
}

void WindowShell::run_on_main(std::function<void()> task) {
  hand_off_.run_on_main(std::move(task));
}

void WindowShell::run_in_background(std::function<void()> task) {
  hand_off_.run_in_background(std::move(task));
}

int WindowShell::run(ShellHandlers handlers) {
  runtime::assert_main_thread();
  handlers_ = std::move(handlers);
  if (!start_system()) return kStartupFailed;
  if (Status started = start(); !started) {
    log::error("start", "start-up abandoned: " + started.error());
    exit_code_ = kStartupFailed;
  } else if (!exit_requested_) {
    looping_ = true;
    run_loop();
    looping_ = false;
  }
  // The event loop has ended: the tray icon and the window go with it.
  stop_system();
  return exit_code_;
}

Status WindowShell::start() {
  // The page is what the user waits for, so its load starts before anything
  // that can wait: the web view's processes start and the page loads while
  // the set-up step builds the tray and starts the Engine. The window is
  // shown once the set-up step has succeeded.
  if (Status opened = open_window(); !opened) return opened;
  if (handlers_.setup) {
    if (Status ready = handlers_.setup(); !ready) return ready;
  }
  show_window();
  return ok_status();
}

void WindowShell::request_exit(int code) {
  runtime::assert_main_thread();
  exit_code_ = code;
  exit_requested_ = true;
  if (looping_) quit_loop();
}

platform::Window* WindowShell::find_window(std::string_view label) {
  runtime::assert_main_thread();
  return label == config::kMainWindowConfig.label ? main_window() : nullptr;
}

Status WindowShell::build_tray(platform::TrayIconSettings settings) {
  runtime::assert_main_thread();
  return make_tray(std::move(settings));
}

bool WindowShell::tray_shown() const {
  runtime::assert_main_thread();
  return tray_visible();
}

platform::FolderPicker& WindowShell::folder_picker() { return picker(); }

void WindowShell::run_script(platform::ViewId view, const std::string& script) {
  runtime::assert_main_thread();
  // Nothing reaches a page of another origin.
  if (!handlers_.page) return;
  const auto address = page_address(view);
  if (!address || !handlers_.page->is_app_page(*address)) return;
  run_in_page(view, script);
}

void WindowShell::start_timer(std::chrono::milliseconds delay, std::function<void()> due) {
  runtime::assert_main_thread();
  cancel_timer();
  if (!arm_timer(delay)) {
    log::error("window", "the hidden window's timer cannot be started: its page is kept");
    return;
  }
  timer_armed_ = true;
  timer_due_ = std::move(due);
}

void WindowShell::cancel_timer() {
  runtime::assert_main_thread();
  if (!timer_armed_) return;
  timer_armed_ = false;
  timer_due_ = nullptr;
  disarm_timer();
}

void WindowShell::timer_fired() {
  runtime::assert_main_thread();
  if (!timer_armed_) return;
  timer_armed_ = false;
  auto due = std::exchange(timer_due_, nullptr);
  if (due) due();
}

void WindowShell::release_page() {
  runtime::assert_main_thread();
  release_view();
}

void WindowShell::restore_page() {
  runtime::assert_main_thread();
  // A view that cannot be made ends the Launcher as at start-up, with the
  // same words for the user.
  if (Status made = restore_view(); !made) {
    log::error("page", "the page cannot be made again: " + made.error());
    request_exit(kStartupFailed);
  }
}

void WindowShell::window_event(platform::Window& window, platform::WindowEvent event) {
  runtime::assert_main_thread();
  if (handlers_.window_event) handlers_.window_event(window, event);
}

void WindowShell::session_ended(std::string_view why) {
  runtime::assert_main_thread();
  if (handlers_.session_end) {
    handlers_.session_end(why);
  } else {
    request_exit(0);
  }
}

}  // namespace tidewick::shell
