#include "platform/windows/win32/win32_shell.h"

#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "config/app_config.h"
#include "config/page_source.h"
#include "platform/windows/text.h"
#include "platform/windows/webview2/page_view.h"
#include "platform/windows/win32/main_thread.h"
#include "platform/windows/win32/main_window.h"
#include "platform/windows/win32/startup_message.h"
#include "platform/windows/win32/tray_icon.h"
#include "runtime/main_thread.h"
#include "shell/page_bridge.h"
#include "shell/page_recovery.h"

namespace tidewick::win32 {
namespace {

// The application's icon in the executable's resources (tidewick.rc).
constexpr WORD kIconResource = 1;

// Builds other than a release keep the web view's developer tools and its
// context menu.
constexpr bool kDeveloperTools = TIDEWICK_DEVELOPER_TOOLS;

HICON load_icon(int size) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

// The web view's one file area: the user's local application data, in a
// folder named by the identifier. The install folder is not writable.
Result<std::wstring> user_data_folder() {
  PWSTR base = nullptr;
  const HRESULT found =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(found)) {
    return Error{"the local application data folder is unknown: " +
                 platform::os_error_text(static_cast<DWORD>(found))};
  }
  std::wstring folder = base;
  ::CoTaskMemFree(base);
  return folder + L"\\" + platform::widen(config::kIdentifier);
}

// Test builds, on request: the web view set up as in a release build.
bool test_release_view() {
#if TIDEWICK_PLAIN_VIEW
  return ::GetEnvironmentVariableW(L"TIDEWICK_TEST_RELEASE_VIEW", nullptr, 0) != 0;
#else
  return false;
#endif
}

}  // namespace

Win32Shell::Win32Shell(platform::BrowserOpener& browser)
    : browser_(browser),
      hand_off_(
          [this](std::function<void()> task) {
            if (main_thread_) main_thread_->post(std::move(task));
          },
          [this](const std::vector<runtime::PageEvent>& batch) {
            if (handlers_.page) handlers_.page->emit_all(batch);
          }),
      folder_picker_([this](std::function<void()> task) { run_on_main(std::move(task)); }) {
  // Made here, on the main thread, so that work may be handed over before
  // the loop runs.
  auto queue = MainThreadQueue::create();
  if (queue) {
    main_thread_ = std::move(*queue);
  } else {
    log::error("start", queue.error());
  }
}

Win32Shell::~Win32Shell() {
  cancel_timer();
  tray_.reset();
  view_.reset();
  window_.reset();
  if (icon_) ::DestroyIcon(icon_);
  if (small_icon_) ::DestroyIcon(small_icon_);
}

void Win32Shell::emit(std::string_view event, std::string payload_json) {
  hand_off_.emit(event, std::move(payload_json));
}

void Win32Shell::run_on_main(std::function<void()> task) { hand_off_.run_on_main(std::move(task)); }

void Win32Shell::run_in_background(std::function<void()> task) {
  hand_off_.run_in_background(std::move(task));
}

void Win32Shell::request_exit(int code) {
  runtime::assert_main_thread();
  exit_code_ = code;
  if (running_) ::PostQuitMessage(0);
}

int Win32Shell::run(platform::ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  if (!main_thread_) return platform::kStartupFailed;
  // The web view and the file dialog are single-threaded COM objects.
  if (FAILED(::OleInitialize(nullptr))) {
    log::error("start", "start-up abandoned: COM cannot be initialised");
    return platform::kStartupFailed;
  }
  running_ = true;
  if (Status started = start(); !started) {
    log::error("start", "start-up abandoned: " + started.error());
    running_ = false;
  }
  if (running_) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  } else if (exit_code_ == 0) {
    exit_code_ = platform::kStartupFailed;
  }
  // The loop has ended: the tray icon, the view and the window go with it.
  tray_.reset();
  view_.reset();
  window_.reset();
  ::OleUninitialize();
  return exit_code_;
}

Status Win32Shell::start() {
  icon_ = load_icon(::GetSystemMetrics(SM_CXICON));
  small_icon_ = load_icon(::GetSystemMetrics(SM_CXSMICON));
  if (!icon_ || !small_icon_) log::error("window", "the build carries no application icon");

  auto window = MainWindow::create(config::kMainWindowConfig, icon_, small_icon_,
                                   [this](platform::Window& w, platform::WindowEvent event) {
                                     if (handlers_.window_event) handlers_.window_event(w, event);
                                   });
  if (!window) return Error{window.error()};
  window_ = std::move(*window);
  window_->set_content_hooks({
      .resized = [this] { fit_view(); },
      .moved =
          [this] {
            if (view_) view_->parent_moved();
          },
      .focused =
          [this] {
            if (view_) view_->take_focus();
          },
      .shown =
          [this](bool shown) {
            if (view_) view_->set_visible(shown);
          },
  });
  // Before the handler returns, the Engine has been told "quit" and the loop
  // asked to end; an install never runs in this process here, so nothing
  // is left to wait for.
  window_->set_session_end([this](std::string_view why) {
    if (handlers_.session_end) {
      handlers_.session_end(why);
    } else {
      request_exit(0);
    }
  });
  if (Status view = create_view(); !view) return view;

  if (handlers_.setup) {
    if (Status ready = handlers_.setup(); !ready) {
      exit_code_ = platform::kStartupFailed;
      return ready;
    }
  }
  window_->show();
  if (!test_messages_.empty()) run_on_main([this] { feed_test_message(); });
  return ok_status();
}

Status Win32Shell::create_view() {
#if TIDEWICK_PLAIN_VIEW
  // Test builds, on request: a plain child window takes the web view's place,
  // so that the window, the tray and the Engine run for real where no web
  // view can.
  if (::GetEnvironmentVariableW(L"TIDEWICK_TEST_PLAIN_VIEW", nullptr, 0) != 0) {
    plain_view_ =
        ::CreateWindowExW(0, L"STATIC", L"tidewick", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                          window_->handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!plain_view_) return Error{"the plain view cannot be made"};
    // One message per line, in the bridge's own format.
    std::wstring messages(::GetEnvironmentVariableW(L"TIDEWICK_TEST_PAGE_MESSAGES", nullptr, 0),
                          L'\0');
    if (!messages.empty()) {
      messages.resize(::GetEnvironmentVariableW(L"TIDEWICK_TEST_PAGE_MESSAGES", messages.data(),
                                                static_cast<DWORD>(messages.size())));
      std::string all = platform::narrow(messages);
      for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        if (end > start) test_messages_.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
    fit_view();
    return ok_status();
  }
#endif
  auto runtime = WebViewRuntime::find();
  if (!runtime) {
    show_startup_message("start", WebViewRuntime::loader_present() ? kNoWebViewRuntimeMessage
                                                                   : kNoWebViewLoaderMessage);
    return Error{runtime.error()};
  }
  runtime_ = std::make_unique<WebViewRuntime>(std::move(*runtime));
  auto folder = user_data_folder();
  if (!folder) return Error{folder.error()};

  PageViewSettings settings{
      .parent = window_->handle(),
      .user_data_folder = std::move(*folder),
      .start_url = std::string(config::kPageStartUrl),
      .origin = std::string(config::kPageOrigin),
      .from_dev_server = config::kPageFromDevServer,
      .developer_tools = kDeveloperTools && !test_release_view(),
      .page = handlers_.page,
      .open_in_browser =
          [this](std::string url) {
            run_in_background([this, url = std::move(url)] {
              if (auto opened = browser_.open(url); !opened) log::error("browser", opened.error());
            });
          },
      .run_later = [this](std::function<void()> task) { run_on_main(std::move(task)); },
      // From the message loop: a message box inside the control's handler
      // would run a loop of its own there.
      .page_given_up =
          [this] { run_on_main([] { show_startup_message("page", shell::kPageGivenUpMessage); }); },
  };
  view_ = PageView::create(*runtime_, std::move(settings), [this](Status made) {
    if (made) return;
    log::error("start", "start-up abandoned: " + made.error());
    // Not from inside the control's handler, where a modal loop must not
    // run: from the message loop, once the handler has returned.
    run_on_main([this, failure = view_->failure()] { abandon_start(failure); });
  });
  return ok_status();
}

void Win32Shell::abandon_start(HRESULT failure) {
  // What start-up made goes first: the user sees only the message.
  tray_.reset();
  view_.reset();
  if (window_) window_->hide();
  show_startup_message("start", view_failed_message(failure));
  request_exit(platform::kStartupFailed);
}

void Win32Shell::feed_test_message() {
  if (test_messages_.empty() || !handlers_.page) return;
  const std::string message = std::move(test_messages_.front());
  test_messages_.pop_front();
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  const auto id = parsed.is_object() ? parsed.find("id") : parsed.end();
  awaited_answer_.reset();
  if (id != parsed.end() && id->is_number_integer()) awaited_answer_ = id->get<std::int64_t>();
  handlers_.page->receive(reinterpret_cast<platform::ViewId>(plain_view_), config::kPageStartUrl,
                          message);
}

void Win32Shell::fit_view() {
  if (view_) view_->fit_to_parent();
  if (plain_view_ && window_) {
    RECT client{};
    ::GetClientRect(window_->handle(), &client);
    ::MoveWindow(plain_view_, 0, 0, client.right, client.bottom, TRUE);
  }
}

namespace {

// The shell whose timer runs; there is one shell in a process.
Win32Shell* timer_shell = nullptr;

}  // namespace

void Win32Shell::start_timer(std::chrono::milliseconds delay, std::function<void()> due) {
  runtime::assert_main_thread();
  cancel_timer();
  timer_due_ = std::move(due);
  timer_shell = this;
  timer_ =
      ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), [](HWND, UINT, UINT_PTR id, DWORD) {
        Win32Shell* shell = timer_shell;
        if (!shell || shell->timer_ != id) return;
        auto run = std::move(shell->timer_due_);
        shell->cancel_timer();
        if (run) run();
      });
  if (!timer_)
    log::error("window", "the hidden window's timer cannot be started: its page is kept");
}

void Win32Shell::cancel_timer() {
  if (timer_) ::KillTimer(nullptr, timer_);
  timer_ = 0;
  timer_due_ = nullptr;
}

void Win32Shell::release_page() {
  runtime::assert_main_thread();
  // Closing the control lets its browser and page processes end, which
  // frees more than suspending it (TrySuspend keeps every process and only
  // trims their memory).
  view_.reset();
}

void Win32Shell::restore_page() {
  runtime::assert_main_thread();
  if (view_ || plain_view_) return;
  // A control that cannot be made ends the Launcher as at start-up, with the
  // same words for the user.
  if (Status made = create_view(); !made) {
    log::error("page", "the page cannot be made again: " + made.error());
    request_exit(platform::kStartupFailed);
  }
}

platform::Window* Win32Shell::find_window(std::string_view label) {
  runtime::assert_main_thread();
  return label == config::kMainWindowConfig.label ? window_.get() : nullptr;
}

void Win32Shell::run_script(platform::ViewId view, const std::string& script) {
  runtime::assert_main_thread();
  if (view_ && view_->id() == view) view_->run_script(script);
  if (plain_view_ && reinterpret_cast<platform::ViewId>(plain_view_) == view) {
    // What the page would run, for the test to read.
    std::fprintf(stderr, "tidewick: page: %s\n", script.c_str());
    std::fflush(stderr);
    if (awaited_answer_ && shell::answers_call(script, *awaited_answer_)) {
      awaited_answer_.reset();
      run_on_main([this] { feed_test_message(); });
    }
  }
}

Status Win32Shell::build_tray(platform::TrayIconSettings settings) {
  runtime::assert_main_thread();
  // The notification area shows small icons.
  auto tray = TrayIcon::build(std::move(settings), small_icon_);
  if (!tray) return Error{tray.error()};
  tray_ = std::move(*tray);
  return ok_status();
}

bool Win32Shell::tray_shown() const { return tray_ && tray_->shown(); }

}  // namespace tidewick::win32
