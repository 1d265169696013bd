// The page in a Microsoft Edge WebView2 control: the thin adapter between the
// control's events and the portable decisions (shell/navigation_policy.h,
// shell/embedded_files.h, the page host). Main thread only, in a thread that
// has COM initialised as single-threaded apartment.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "ports/windowing.h"

namespace tidewick::win32 {

// The WebView2 loader shipped beside the executable, and the runtime it finds.
class WebViewRuntime {
 public:
  // Loads WebView2Loader.dll from the executable's folder (never from the
  // search path) and asks it for an installed runtime. The error says which
  // of the two is missing.
  static Result<WebViewRuntime> find();
  // Whether the loader is there at all: its absence has words of its own.
  static bool loader_present();

  WebViewRuntime(WebViewRuntime&& other) noexcept;
  WebViewRuntime& operator=(WebViewRuntime&&) = delete;
  ~WebViewRuntime();

  // Every PageView made with this runtime must be gone before it is.
  HMODULE loader() const { return loader_; }

 private:
  explicit WebViewRuntime(HMODULE loader) : loader_(loader) {}
  HMODULE loader_;
};

struct PageViewSettings {
  HWND parent = nullptr;  // the view fills this window's client area
  std::wstring user_data_folder;
  std::string start_url;         // config::kPageStartUrl
  std::string origin;            // config::kPageOrigin: the requests the view answers itself
  bool from_dev_server = false;  // config::kPageFromDevServer: nothing to answer
  bool developer_tools = false;  // test builds keep the developer tools and context menu
  platform::PageHost* page = nullptr;
  // Opens a web address in the default browser; called on the main thread.
  std::function<void(std::string url)> open_in_browser;
  // Runs a task later on the main thread, from the message loop.
  std::function<void(std::function<void()> task)> run_later;
  // The page kept failing, or its view could not be made again, and is no
  // longer recovered (shell/page_recovery.h): the user is to be told. Called
  // on the main thread, possibly inside a handler of the control's.
  std::function<void()> page_given_up;
};

class PageView {
 public:
  // Starts making the control in `settings.parent`. `ready` runs later on the
  // main thread, once: with success when the control shows the start page's
  // navigation, or with the reason it could not be made.
  static std::unique_ptr<PageView> create(const WebViewRuntime& runtime, PageViewSettings settings,
                                          std::function<void(Status)> ready);
  virtual ~PageView() = default;

  // The parent's client area changed size.
  virtual void fit_to_parent() = 0;
  // The parent moved: pop-ups of the page (a drop-down list) open at the
  // right place.
  virtual void parent_moved() = 0;
  // The parent got the keyboard focus: the page takes it.
  virtual void take_focus() = 0;
  // The parent was shown, or hidden or minimized: a hidden view renders
  // nothing and keeps its bounds.
  virtual void set_visible(bool visible) = 0;
  // The HRESULT of the failure `ready` was told of; S_OK before any.
  virtual HRESULT failure() const = 0;
  // The address of the document the view shows; nullopt before it shows one.
  virtual std::optional<std::string> address() const = 0;
  // Runs `script` in the document the view shows; the window shell has
  // checked whose page that is.
  virtual void run_script(const std::string& script) = 0;
  virtual platform::ViewId id() const = 0;
};

}  // namespace tidewick::win32
