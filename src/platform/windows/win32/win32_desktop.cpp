#include "platform/windows/win32/win32_desktop.h"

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

// The main thread's queue, made on the main thread so that work may be
// handed over before the loop runs.
std::shared_ptr<MainThreadQueue> make_main_thread_queue() {
  auto queue = MainThreadQueue::create();
  if (!queue) {
    log::error("start", queue.error());
    return nullptr;
  }
  return std::move(*queue);
}

}  // namespace

Win32Desktop::Win32Desktop(platform::BrowserOpener& browser)
    : Win32Desktop(browser, make_main_thread_queue()) {}

Win32Desktop::Win32Desktop(platform::BrowserOpener& browser,
                           std::shared_ptr<MainThreadQueue> main_thread)
    : shell::WindowShell([main_thread](std::function<void()> task) {
        if (main_thread) main_thread->post(std::move(task));
      }),
      browser_(browser),
      main_thread_(std::move(main_thread)),
      folder_picker_([this](std::function<void()> task) { run_on_main(std::move(task)); }) {}

Win32Desktop::~Win32Desktop() {
  disarm_timer();
  tray_.reset();
  view_.reset();
  window_.reset();
  if (icon_) ::DestroyIcon(icon_);
  if (small_icon_) ::DestroyIcon(small_icon_);
}

bool Win32Desktop::start_system() {
  if (!main_thread_) return false;
  // The web view and the file dialog are single-threaded COM objects.
  if (FAILED(::OleInitialize(nullptr))) {
    log::error("start", "start-up abandoned: COM cannot be initialised");
    return false;
  }
  com_ready_ = true;
  return true;
}

void Win32Desktop::run_loop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32Desktop::quit_loop() { ::PostQuitMessage(0); }

void Win32Desktop::stop_system() {
  tray_.reset();
  view_.reset();
  window_.reset();
  if (com_ready_) ::OleUninitialize();
  com_ready_ = false;
}

Status Win32Desktop::open_window() {
  icon_ = load_icon(::GetSystemMetrics(SM_CXICON));
  small_icon_ = load_icon(::GetSystemMetrics(SM_CXSMICON));
  if (!icon_ || !small_icon_) log::error("window", "the build carries no application icon");

  auto window = MainWindow::create(
      config::kMainWindowConfig, icon_, small_icon_,
      [this](platform::Window& w, platform::WindowEvent event) { window_event(w, event); });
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
  window_->set_session_end([this](std::string_view why) { session_ended(why); });
  return create_view();
}

void Win32Desktop::show_window() {
  window_->show();
  if (!test_messages_.empty()) run_on_main([this] { feed_test_message(); });
}

Status Win32Desktop::create_view() {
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
      .page = &page(),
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

void Win32Desktop::abandon_start(HRESULT failure) {
  // What start-up made goes first: the user sees only the message.
  tray_.reset();
  view_.reset();
  if (window_) window_->hide();
  show_startup_message("start", view_failed_message(failure));
  request_exit(shell::kStartupFailed);
}

void Win32Desktop::feed_test_message() {
  if (test_messages_.empty()) return;
  const std::string message = std::move(test_messages_.front());
  test_messages_.pop_front();
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  const auto id = parsed.is_object() ? parsed.find("id") : parsed.end();
  awaited_answer_.reset();
  if (id != parsed.end() && id->is_number_integer()) awaited_answer_ = id->get<std::int64_t>();
  page().receive(reinterpret_cast<platform::ViewId>(plain_view_), config::kPageStartUrl, message);
}

void Win32Desktop::fit_view() {
  if (view_) view_->fit_to_parent();
  if (plain_view_ && window_) {
    RECT client{};
    ::GetClientRect(window_->handle(), &client);
    ::MoveWindow(plain_view_, 0, 0, client.right, client.bottom, TRUE);
  }
}

namespace {

// The desktop whose timer runs; there is one in a process.
Win32Desktop* timer_owner = nullptr;

}  // namespace

bool Win32Desktop::arm_timer(std::chrono::milliseconds delay) {
  timer_owner = this;
  timer_ =
      ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), [](HWND, UINT, UINT_PTR id, DWORD) {
        Win32Desktop* desktop = timer_owner;
        if (!desktop || desktop->timer_ != id) return;
        // A thread timer repeats: this one goes off once.
        desktop->disarm_timer();
        desktop->timer_fired();
      });
  return timer_ != 0;
}

void Win32Desktop::disarm_timer() {
  if (timer_) ::KillTimer(nullptr, timer_);
  timer_ = 0;
}

void Win32Desktop::release_view() {
  // Closing the control lets its browser and page processes end, which
  // frees more than suspending it (TrySuspend keeps every process and only
  // trims their memory).
  view_.reset();
}

Status Win32Desktop::restore_view() {
  if (view_ || plain_view_) return ok_status();
  return create_view();
}

platform::Window* Win32Desktop::main_window() { return window_.get(); }

std::optional<std::string> Win32Desktop::page_address(platform::ViewId view) const {
  if (view_ && view_->id() == view) return view_->address();
  // The plain view shows the start page, as far as the page's messages say.
  if (plain_view_ && reinterpret_cast<platform::ViewId>(plain_view_) == view) {
    return std::string(config::kPageStartUrl);
  }
  return std::nullopt;
}

void Win32Desktop::run_in_page(platform::ViewId view, const std::string& script) {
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

Status Win32Desktop::make_tray(platform::TrayIconSettings settings) {
  // The notification area shows small icons.
  auto tray = TrayIcon::build(std::move(settings), small_icon_);
  if (!tray) return Error{tray.error()};
  tray_ = std::move(*tray);
  return ok_status();
}

bool Win32Desktop::tray_visible() const { return tray_ && tray_->shown(); }

}  // namespace tidewick::win32
