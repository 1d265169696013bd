// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <WebView2.h>

#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/windows/text.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/com_results.h"
#include "platform/windows/webview2/page_requests.h"
#include "platform/windows/webview2/page_view.h"
#include "runtime/lifetime.h"
#include "shell/embedded_files.h"
#include "shell/navigation_policy.h"
#include "shell/page_bridge.h"
#include "shell/page_recovery.h"

namespace tidewick::win32 {

TIDEWICK_INTERFACE_ID(ICoreWebView2Controller2)
TIDEWICK_INTERFACE_ID(ICoreWebView2_4)
TIDEWICK_INTERFACE_ID(ICoreWebView2_22)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings3)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings4)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings5)
TIDEWICK_INTERFACE_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2NavigationStartingEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2ContentLoadingEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2PermissionRequestedEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2DownloadStartingEventHandler)
TIDEWICK_INTERFACE_ID(ICoreWebView2ProcessFailedEventHandler)

namespace {

using platform::narrow;
using platform::widen;
using shell::NavigationDecision;

class WebView2PageView final : public PageView {
 public:
  WebView2PageView(PageViewSettings settings, std::function<void(Status)> ready)
      : settings_(std::move(settings)), ready_(std::move(ready)) {}
  WebView2PageView(const WebView2PageView&) = delete;
  WebView2PageView& operator=(const WebView2PageView&) = delete;

  ~WebView2PageView() override {
    // Handlers still held by the control do nothing from here on.
    lifetime_.end();
    if (timer_) {
      ::KillTimer(nullptr, timer_);
      waiting_views().erase(timer_);
    }
    if (controller_) controller_->Close();
    settings_.page->forget(id());
  }

  // Any outcome known before this returns is reported later.
  void start(HMODULE loader) {
    loader_ = loader;
    starting_ = true;
    make_view();
    starting_ = false;
  }

  // A minimized parent's client area is empty: the view keeps its size,
  // hidden.
  void fit_to_parent() override {
    RECT bounds{};
    if (controller_ && !::IsIconic(settings_.parent) && ::GetClientRect(settings_.parent, &bounds))
      controller_->put_Bounds(bounds);
  }

  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void take_focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void set_visible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  HRESULT failure() const override { return failure_; }

  std::optional<std::string> address() const override {
    if (!webview_) return std::nullopt;
    return string_property(webview_.get(), &ICoreWebView2::get_Source);
  }

  void run_script(const std::string& script) override {
    if (webview_) webview_->ExecuteScript(widen(script).c_str(), nullptr);
  }

  platform::ViewId id() const override { return reinterpret_cast<platform::ViewId>(this); }

 private:
  // A handler calling `method` for as long as this view exists and the step
  // it was made for is the current one: a completion or event of a control
  // given up or replaced, or of an attempt that was retried, does nothing.
  template <typename Interface, typename... Args>
  ComPtr<Interface> handler(HRESULT (WebView2PageView::*method)(Args...)) {
    return make_callback<Interface>(
        [view = this, alive = lifetime_.token(), step = step_, method](Args... args) {
          return alive.alive() && view->step_ == step ? (view->*method)(args...) : S_OK;
        });
  }

  // A new environment, then a control in it, then the start page. Creation
  // is tried again as the runtime's documentation says: a control that could
  // not be made is asked for again, from a new environment (the runtime the
  // old one used may have been updated away), unless the failure is
  // ERROR_INVALID_STATE, which another try would meet again (another
  // instance holds the user data folder with other options). At most
  // kCreationAttempts in all.
  void make_view() {
    attempts_left_ = kCreationAttempts;
    make_environment();
  }

  void make_environment() {
    ++step_;
    environment_.reset();
    // The control is painted in the page's colour from its very first frame:
    // the runtime reads this before it makes the environment, and the
    // controller's default colour (on_controller) covers what comes later.
    const auto& colour = config::kPageBackground;
    wchar_t argb[16];
    std::swprintf(argb, std::size(argb), L"FF%02X%02X%02X", colour.red, colour.green, colour.blue);
    if (!::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb)) {
      log::error("web view", "the background colour cannot be set: " +
                                 platform::os_error_text(::GetLastError()));
    }
    auto* const create_environment =
        loader_function<decltype(::CreateCoreWebView2EnvironmentWithOptions)>(
            loader_, "CreateCoreWebView2EnvironmentWithOptions");
    const std::wstring& folder = settings_.user_data_folder;
    const HRESULT result =
        create_environment
            ? create_environment(
                  nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr,
                  handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                      &WebView2PageView::on_environment)
                      .get())
            : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    if (FAILED(result)) fail("the WebView2 environment cannot be created", result);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
      fail("the WebView2 environment cannot be created", FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    environment_ = ComPtr(environment);
    make_controller();
    return S_OK;
  }

  void make_controller() {
    const unsigned step = ++step_;
    --attempts_left_;
    // Not through handler(): a control finished after this view is gone, or
    // for an attempt that is no longer the current one, must still be closed.
    auto on_created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [view = this, alive = lifetime_.token(), step](HRESULT created,
                                                       ICoreWebView2Controller* controller) {
          if (alive.alive() && view->step_ == step) return view->on_controller(created, controller);
          if (controller) controller->Close();
          return S_OK;
        });
    const HRESULT result =
        environment_->CreateCoreWebView2Controller(settings_.parent, on_created.get());
    if (FAILED(result)) fail("the WebView2 control cannot be created", result);
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
      if (!controller) result = FAILED(result) ? result : E_POINTER;
      // The window was destroyed before its control was made: there is no
      // window to try again in, and the one that was is not touched again.
      // This runs inside the DestroyWindow that destroyed it.
      if (result == E_ABORT) {
        parent_gone_ = true;
        fail("the window of the WebView2 control was destroyed before the control was made",
             result);
        return S_OK;
      }
      if (attempts_left_ > 0 && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
        log::error("web view", "the control could not be made (" + hresult_text(result) +
                                   "); trying again in a new environment");
        make_environment();
        return S_OK;
      }
      fail("the WebView2 control cannot be created", result);
      return S_OK;
    }
    controller_ = ComPtr(controller);
    // Before the page paints, the control shows the page's background rather
    // than its default white. Very old runtimes lack the setting.
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
      const auto& colour = config::kPageBackground;
      result = controller2->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{.A = 255, .R = colour.red, .G = colour.green, .B = colour.blue});
      if (FAILED(result))
        log::error("web view", "the background colour cannot be set: " + hresult_text(result));
    }
    result = controller->get_CoreWebView2(webview_.put());
    if (FAILED(result) || !webview_) {
      fail("the WebView2 control has no web view", FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    fit_to_parent();
    set_visible(::IsWindowVisible(settings_.parent) && !::IsIconic(settings_.parent));
    // The window got the focus before the view was there to take it.
    if (::GetFocus() == settings_.parent) take_focus();
    result = first_failure({configure(), listen()});
    if (FAILED(result)) {
      fail("the WebView2 control cannot be set up", result);
      return S_OK;
    }
    // The start page navigates once the bridge is sure to be in it.
    const std::string script =
        shell::for_app_top_frame_only(shell::bridge_script(), settings_.origin);
    result = webview_->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            &WebView2PageView::on_script_added)
            .get());
    if (FAILED(result)) fail("the page bridge cannot be added", result);
    return S_OK;
  }

  // Bound to its control through handler(): a completion of a control that
  // was since closed neither navigates nor fails the one that replaced it.
  HRESULT on_script_added(HRESULT result, LPCWSTR) {
    if (FAILED(result)) {
      fail("the page bridge cannot be added", result);
      return S_OK;
    }
    result = webview_->Navigate(widen(settings_.start_url).c_str());
    if (FAILED(result)) {
      fail("the start page cannot be opened", result);
      return S_OK;
    }
    report(ok_status());
    return S_OK;
  }

  // A page, not a browser: no browser features the page does not use.
  HRESULT configure() {
    ComPtr<ICoreWebView2Settings> options;
    HRESULT result = webview_->get_Settings(options.put());
    if (FAILED(result)) return result;
    const BOOL tools = settings_.developer_tools ? TRUE : FALSE;
    result = first_failure({
        options->put_AreDevToolsEnabled(tools),
        options->put_AreDefaultContextMenusEnabled(tools),
        options->put_IsZoomControlEnabled(FALSE),
        options->put_IsStatusBarEnabled(FALSE),
        options->put_AreHostObjectsAllowed(FALSE),
        options->put_IsWebMessageEnabled(TRUE),
        options->put_IsBuiltInErrorPageEnabled(FALSE),
    });
    // Older runtimes lack the newer settings; there those stay as they are.
    if (auto options3 = options.query<ICoreWebView2Settings3>()) {
      // Reload, find, zoom and the other browser keys.
      result = first_failure({result, options3->put_AreBrowserAcceleratorKeysEnabled(tools)});
    }
    if (auto options4 = options.query<ICoreWebView2Settings4>()) {
      result = first_failure({result, options4->put_IsPasswordAutosaveEnabled(FALSE),
                              options4->put_IsGeneralAutofillEnabled(FALSE)});
    }
    if (auto options5 = options.query<ICoreWebView2Settings5>()) {
      result = first_failure({result, options5->put_IsPinchZoomEnabled(FALSE)});
    }
    return result;
  }

  // The handlers stay until the control is closed; their tokens are not kept.
  HRESULT listen() {
    ICoreWebView2* const view = webview_.get();
    EventRegistrationToken token{};
    HRESULT result = first_failure({
        view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                         &WebView2PageView::on_navigation_starting)
                                         .get(),
                                     &token),
        view->add_FrameNavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                              &WebView2PageView::on_navigation_starting)
                                              .get(),
                                          &token),
        view->add_ContentLoading(
            handler<ICoreWebView2ContentLoadingEventHandler>(&WebView2PageView::on_content_loading)
                .get(),
            &token),
        view->add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler>(&WebView2PageView::on_new_window)
                .get(),
            &token),
        view->add_PermissionRequested(
            handler<ICoreWebView2PermissionRequestedEventHandler>(&WebView2PageView::on_permission)
                .get(),
            &token),
        view->add_WebMessageReceived(
            handler<ICoreWebView2WebMessageReceivedEventHandler>(&WebView2PageView::on_message)
                .get(),
            &token),
        view->add_ProcessFailed(
            handler<ICoreWebView2ProcessFailedEventHandler>(&WebView2PageView::on_process_failed)
                .get(),
            &token),
    });
    if (SUCCEEDED(result) && !settings_.from_dev_server) {
      result = first_failure({
          filter_page_requests(),
          view->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                             &WebView2PageView::on_page_request)
                                             .get(),
                                         &token),
      });
    }
    // Older runtimes lack the download event; the page offers no downloads.
    if (auto view4 = webview_.query<ICoreWebView2_4>(); view4 && SUCCEEDED(result)) {
      result = view4->add_DownloadStarting(
          handler<ICoreWebView2DownloadStartingEventHandler>(&WebView2PageView::on_download).get(),
          &token);
    }
    return result;
  }

  // Where the runtime tells them apart, the requests of workers and other
  // frames too: the older filter misses some of those.
  HRESULT filter_page_requests() {
    const std::wstring pattern = widen(settings_.origin + "/*");
    if (auto view22 = webview_.query<ICoreWebView2_22>()) {
      return view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    }
    return webview_->AddWebResourceRequestedFilter(pattern.c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }

  NavigationDecision decide(const std::string& uri, bool new_window, BOOL by_user) const {
    return shell::decide_navigation(
        *settings_.page, shell::NavigationRequest{
                             .uri = uri, .new_window = new_window, .by_user = by_user != FALSE});
  }

  // Every document and frame: the view shows only the application's pages.
  HRESULT on_navigation_starting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    const auto uri = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
    BOOL by_user = FALSE;
    if (!uri || FAILED(args->get_IsUserInitiated(&by_user))) return args->put_Cancel(TRUE);
    const NavigationDecision decision = decide(*uri, false, by_user);
    if (decision == NavigationDecision::kShow) return S_OK;
    const HRESULT result = args->put_Cancel(TRUE);
    if (decision == NavigationDecision::kOpenInBrowser) settings_.open_in_browser(*uri);
    return result;
  }

  // A new document: the listeners of the old one go with it, and a page
  // that loads one answers again.
  HRESULT on_content_loading(ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
    settings_.page->forget(id());
    recovery_.page_answered();
    return S_OK;
  }

  // Never a second window; a web address the user asked for goes to the browser.
  HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    const HRESULT result = args->put_Handled(TRUE);
    const auto uri = string_property(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri);
    BOOL by_user = FALSE;
    if (uri && SUCCEEDED(args->get_IsUserInitiated(&by_user)) &&
        decide(*uri, true, by_user) == NavigationDecision::kOpenInBrowser) {
      settings_.open_in_browser(*uri);
    }
    return result;
  }

  // Camera, location, notifications, clipboard, …: the page needs none.
  HRESULT on_permission(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  }

  HRESULT on_download(ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
    return first_failure({args->put_Cancel(TRUE), args->put_Handled(TRUE)});
  }

  // Only string messages are served; the page host checks where they come
  // from, and answers a call whose message it cannot serve with an error.
  HRESULT on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    const auto source =
        string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
    if (!source) {
      log::error("web view", "a message without its page's address was dropped");
      return S_OK;
    }
    const auto message =
        string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString);
    if (message) {
      settings_.page->receive(id(), *source, *message);
      return S_OK;
    }
    const auto json =
        string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson);
    settings_.page->refuse(id(), *source, json.value_or(""), "not a string");
    return S_OK;
  }

  // A failed process, as the documentation of each kind says: the browser
  // process takes the control with it (it is closed), so a new one is made
  // in the same window; the page's own process gets the start page again;
  // the others the runtime makes again by itself. A hung page is reported
  // again every few seconds until it answers: it is given time, and its
  // document and listeners stay, since it may well answer again.
  HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const auto now = shell::PageRecovery::Clock::now();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      recover(recovery_.hang_reported(now));
      return S_OK;
    }
    const shell::PageFailure failure =
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
            ? shell::PageFailure::kViewProcessExited
        : kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
            ? shell::PageFailure::kPageProcessExited
            : shell::PageFailure::kOther;
    recover(recovery_.decide(failure, now));
    return S_OK;
  }

  // Called from inside a handler of the control's, or of its making.
  void recover(shell::PageRecoveryAction action) {
    if (action == shell::PageRecoveryAction::kNone) return;
    // The document is gone, and its listeners and answers with it.
    settings_.page->forget(id());
    if (action == shell::PageRecoveryAction::kGiveUp) {
      if (settings_.page_given_up) settings_.page_given_up();
    } else if (action == shell::PageRecoveryAction::kRecreateView) {
      // Nothing of the control is used again, and its late completions and
      // events are ignored from now. It is closed, and the new one made, from
      // the message loop: Close inside the control's own handler would end
      // its processes and let go of the handler while it runs (a hung page's
      // control is still live here).
      auto controller = std::exchange(controller_, {});
      webview_.reset();
      ++step_;
      settings_.run_later(
          [view = this, alive = lifetime_.token(), controller = std::move(controller)] {
            if (controller) controller->Close();
            if (alive.alive()) view->make_view();
          });
    } else if (const HRESULT result =
                   webview_ ? webview_->Navigate(widen(settings_.start_url).c_str()) : E_POINTER;
               FAILED(result)) {
      // The start page, never the current document: that may be a page that
      // never committed, or the one that broke.
      log::error("web view", "the start page cannot be opened again: " + hresult_text(result));
    }
  }

  void close_control() {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
  }

  // Every request under the origin gets an answer from the embedded files.
  HRESULT on_page_request(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    return serve_page_request(environment_.get(), args, settings_.origin);
  }

  // Start-up ends with the failure; a view made again after start-up is
  // tried again as a failure of its own, until the page is given up.
  void fail(const std::string& what, HRESULT result) {
    // A half-made control shows nothing: no page was opened in it.
    close_control();
    environment_.reset();
    ++step_;
    if (!ready_ && parent_gone_) {
      log::error("web view", "the view is not made again: " + what + ": " + hresult_text(result));
      return;
    }
    if (!ready_) {
      log::error("web view",
                 "the view cannot be made again: " + what + ": " + hresult_text(result));
      recover(recovery_.decide(shell::PageFailure::kViewNotMadeAgain,
                               shell::PageRecovery::Clock::now()));
      return;
    }
    if (SUCCEEDED(failure_)) failure_ = result;
    report(Error{what + ": " + hresult_text(result)});
  }

  // Runs `ready` once. It may destroy this view: callers return right after.
  void report(Status status) {
    if (!ready_) return;
    if (starting_) return report_later(std::move(status));
    auto ready = std::exchange(ready_, nullptr);
    ready(std::move(status));
  }

  // A failure found before create() returns reaches `ready` from the message
  // loop, through a thread timer.
  void report_later(Status status) {
    if (waiting_) return;  // the first outcome counts
    waiting_ = std::move(status);
    timer_ = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &report_waiting);
    if (timer_) {
      waiting_views()[timer_] = this;
    } else {
      log::error("web view", "start-up outcome lost: " + platform::os_error_text(::GetLastError()));
    }
  }

  static void CALLBACK report_waiting(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    // A timer message can outlive KillTimer: the registry says whether the
    // view is still there.
    auto& views = waiting_views();
    const auto found = views.find(timer);
    if (found == views.end()) return;
    WebView2PageView* const view = found->second;
    views.erase(found);
    view->timer_ = 0;
    view->report(std::move(*view->waiting_));
  }

  // Views waiting for their timer, by timer id. Main thread only.
  static std::map<UINT_PTR, WebView2PageView*>& waiting_views() {
    static std::map<UINT_PTR, WebView2PageView*> views;
    return views;
  }

  PageViewSettings settings_;
  std::function<void(Status)> ready_;
  // Ended by the destructor: handlers still held by the control then do
  // nothing. They run on the main thread, where the view ends.
  runtime::Lifetime lifetime_;
  bool starting_ = false;
  // The parent window was destroyed under a control being made.
  bool parent_gone_ = false;
  // Counts the steps of making the control; a handler acts only for the step
  // it was made for (handler()).
  unsigned step_ = 0;
  static constexpr int kCreationAttempts = 3;
  int attempts_left_ = 0;
  HRESULT failure_ = S_OK;
  std::optional<Status> waiting_;
  UINT_PTR timer_ = 0;
  HMODULE loader_ = nullptr;
  shell::PageRecovery recovery_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
};

}  // namespace

std::unique_ptr<PageView> PageView::create(const WebViewRuntime& runtime, PageViewSettings settings,
                                           std::function<void(Status)> ready) {
  auto view = std::make_unique<WebView2PageView>(std::move(settings), std::move(ready));
  view->start(runtime.loader());
  return view;
}

}  // namespace tidewick::win32
