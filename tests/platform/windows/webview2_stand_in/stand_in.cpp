// A stand-in for the WebView2 loader and runtime, for tests under Wine, where
// no runtime can run. It runs no JavaScript and draws nothing: it keeps the
// objects' state as the WebView2 reference describes it, raises the events a
// test asks for through the control channel, and writes down every call the
// Launcher makes. Rules copied from the reference are marked "Runtime:".
#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "control_channel.h"
#include "message_loop.h"
#include "platform/windows/webview2/com_callback.h"
#include "webview2_stubs.h"

namespace tidewick::win32 {
TIDEWICK_INTERFACE_ID(ICoreWebView2Environment)
TIDEWICK_INTERFACE_ID(ICoreWebView2Controller)
TIDEWICK_INTERFACE_ID(ICoreWebView2Controller2)
TIDEWICK_INTERFACE_ID(ICoreWebView2)
TIDEWICK_INTERFACE_ID(ICoreWebView2_2)
TIDEWICK_INTERFACE_ID(ICoreWebView2_3)
TIDEWICK_INTERFACE_ID(ICoreWebView2_4)
TIDEWICK_INTERFACE_ID(ICoreWebView2_22)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings2)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings3)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings4)
TIDEWICK_INTERFACE_ID(ICoreWebView2Settings5)
TIDEWICK_INTERFACE_ID(ICoreWebView2NavigationStartingEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2ContentLoadingEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2PermissionRequestedEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebResourceRequest)
TIDEWICK_INTERFACE_ID(ICoreWebView2WebResourceResponse)
TIDEWICK_INTERFACE_ID(ICoreWebView2DownloadStartingEventArgs)
TIDEWICK_INTERFACE_ID(ICoreWebView2ProcessFailedEventArgs)
}  // namespace tidewick::win32

namespace webview2_stand_in {
namespace {

using nlohmann::json;
using tidewick::win32::ComPtr;
using tidewick::win32::interface_id;

// Runtime: after Close (or the browser process's exit), most methods fail
// with this.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Reference counting and QueryInterface for the listed interfaces; `Stubs`
// answers E_NOTIMPL for every method the object does not override.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Stubs, typename... Interfaces>
class Object : public Stubs {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || ((iid == interface_id<Interfaces>()) || ...)) {
      *object = static_cast<Stubs*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;
  ULONG references() const { return references_; }

 private:
  ULONG references_ = 1;
};
#pragma GCC diagnostic pop

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  // The pointer adopts the reference the object was created with; counting another would keep the
  // object alive for good.
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

std::string environment_variable(const char* name) {
  char value[512];
  const DWORD size = ::GetEnvironmentVariableA(name, value, sizeof value);
  return size == 0 || size >= sizeof value ? std::string() : std::string(value, size);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// What a test set for the whole run, from the environment at the first
// environment call, or later through the control channel.
struct Switches {
  // TIDEWICK_WEBVIEW2_STAND_IN_HOLD: "navigation", "script" and/or
  // "controller", comma separated: top-level navigations do not commit, the
  // completions of AddScriptToExecuteOnDocumentCreated are not delivered,
  // or controllers are not made, until the test releases them.
  bool hold_navigation = false;
  bool hold_script = false;
  bool hold_controller = false;
  // TIDEWICK_WEBVIEW2_STAND_IN_CLOSED_COMPLETIONS=fail: a completion still
  // pending when its web view closes runs with ERROR_INVALID_STATE instead
  // of being dropped.
  bool fail_closed_completions = false;
  // TIDEWICK_WEBVIEW2_STAND_IN_WITHOUT_22=1: a runtime older than
  // ICoreWebView2_22.
  bool offer_22 = true;
  // TIDEWICK_WEBVIEW2_STAND_IN_HANG_PERIOD_MS: how often a hung page is
  // reported again.
  UINT hang_period_ms = 5000;
};

Switches& switches() {
  static Switches all = [] {
    Switches read;
    for (const auto& what : split(environment_variable("TIDEWICK_WEBVIEW2_STAND_IN_HOLD"), ',')) {
      read.hold_navigation = read.hold_navigation || what == "navigation";
      read.hold_script = read.hold_script || what == "script";
      read.hold_controller = read.hold_controller || what == "controller";
    }
    read.fail_closed_completions =
        environment_variable("TIDEWICK_WEBVIEW2_STAND_IN_CLOSED_COMPLETIONS") == "fail";
    read.offer_22 = environment_variable("TIDEWICK_WEBVIEW2_STAND_IN_WITHOUT_22").empty();
    if (const auto period = environment_variable("TIDEWICK_WEBVIEW2_STAND_IN_HANG_PERIOD_MS");
        !period.empty()) {
      read.hang_period_ms = static_cast<UINT>(std::stoul(period));
    }
    return read;
  }();
  return all;
}

// The common end of the string getters. The caller owns the copy and frees it; a failed allocation
// leaves null in `out` and is reported as E_OUTOFMEMORY.
HRESULT put_string(LPWSTR* out, const std::string& text) {
  if (!out) return E_POINTER;
  *out = co_string(widen(text));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The event being delivered, and the web view whose event it is: a control
// closed from inside one of its own events is noted (Controller::Close).
struct Raising {
  const void* view = nullptr;
  const char* what = nullptr;
};
Raising raising;

// The handlers added for one event, called in the order they were added.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++last_;
    handlers_[last_] = ComPtr(handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  template <typename Sender, typename Args>
  void raise(const char* what, Sender* sender, Args* args) {
    note({{"event", what}, {"handlers", handlers_.size()}});
    const auto now = handlers_;  // a handler may remove itself
    const Raising outer = std::exchange(raising, Raising{sender, what});
    for (const auto& [token, handler] : now) {
      // Runtime: once the control is closed, none of its handlers runs again,
      // not even the rest of those of the event being raised.
      if (released_) break;
      deliver(what, [&] { handler->Invoke(sender, args); });
    }
    raising = outer;
  }
  bool empty() const { return handlers_.empty(); }
  // Lets go of every handler; none is called from now on.
  std::size_t release() {
    released_ = true;
    return std::exchange(handlers_, {}).size();
  }

 private:
  std::map<INT64, ComPtr<Handler>> handlers_;
  INT64 last_ = 0;
  bool released_ = false;
};

// Keeps the settings as one JSON object keyed by name, so a state request can return them whole.
// Apart from being reported, IsWebMessageEnabled also has an effect: the "post" request reads it
// before raising a message.
class Settings final
    : public Object<ICoreWebView2Settings5Stubs, ICoreWebView2Settings, ICoreWebView2Settings2,
                    ICoreWebView2Settings3, ICoreWebView2Settings4, ICoreWebView2Settings5> {
 public:
  // Runtime: every setting's default is enabled, the status bar and host
  // objects included.
  json values = {{"AreDevToolsEnabled", true},
                 {"AreDefaultContextMenusEnabled", true},
                 {"IsZoomControlEnabled", true},
                 {"IsStatusBarEnabled", true},
                 {"AreHostObjectsAllowed", true},
                 {"IsWebMessageEnabled", true},
                 {"IsBuiltInErrorPageEnabled", true},
                 {"AreBrowserAcceleratorKeysEnabled", true},
                 {"IsPasswordAutosaveEnabled", false},
                 {"IsGeneralAutofillEnabled", true},
                 {"IsPinchZoomEnabled", true},
                 {"IsScriptEnabled", true},
                 {"AreDefaultScriptDialogsEnabled", true}};

// Makes a getter and a setter from one name, which is also the key in `values` and part of the
// journal entry. IsScriptEnabled, for instance, gives get_IsScriptEnabled and put_IsScriptEnabled
// over values["IsScriptEnabled"]. A name needs its default above, since reading a missing key as
// bool throws. Any nonzero BOOL is stored as true and read back as TRUE; only the setters are
// journaled.
#define STAND_IN_SETTING(Name)                                 \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    if (!value) return E_POINTER;                              \
    *value = values[#Name].get<bool>() ? TRUE : FALSE;         \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    values[#Name] = value != FALSE;                            \
    note({{"call", "put_" #Name}, {"value", value != FALSE}}); \
    return S_OK;                                               \
  }
  STAND_IN_SETTING(AreDevToolsEnabled)
  STAND_IN_SETTING(AreDefaultContextMenusEnabled)
  STAND_IN_SETTING(IsZoomControlEnabled)
  STAND_IN_SETTING(IsStatusBarEnabled)
  STAND_IN_SETTING(AreHostObjectsAllowed)
  STAND_IN_SETTING(IsWebMessageEnabled)
  STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
  STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STAND_IN_SETTING(IsPasswordAutosaveEnabled)
  STAND_IN_SETTING(IsGeneralAutofillEnabled)
  STAND_IN_SETTING(IsPinchZoomEnabled)
  STAND_IN_SETTING(IsScriptEnabled)
  STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
#undef STAND_IN_SETTING
};

// The arguments of both top-level and frame navigations. As with the other event arguments here,
// one object goes to all handlers of the event, and the code that raised it reads the public
// fields afterwards; when two handlers set the same field, the last one wins.
class NavigationStarting final : public Object<ICoreWebView2NavigationStartingEventArgsStubs,
                                               ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStarting(std::string address, bool user, UINT64 navigation)
      : uri(std::move(address)), by_user(user), id(navigation) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return put_string(value, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = by_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (!value) return E_POINTER;
    *value = id;
    return S_OK;
  }
  std::string uri;
  bool by_user;
  UINT64 id;
  // Stays FALSE without a handler, so an unattended navigation goes ahead.
  BOOL cancel = FALSE;
};

// Carries the id that NavigationStarting gave, so a handler can pair the commit with the
// navigation it saw begin.
class ContentLoading final : public Object<ICoreWebView2ContentLoadingEventArgsStubs,
                                           ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoading(UINT64 navigation) : id(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (!value) return E_POINTER;
    *value = id;
    return S_OK;
  }
  UINT64 id;
};

class NewWindowRequested final : public Object<ICoreWebView2NewWindowRequestedEventArgsStubs,
                                               ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowRequested(std::string address, bool user) : uri(std::move(address)), by_user(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return put_string(value, uri); }
  // Only whether a view was given is remembered, as that is enough to work out if the runtime
  // would open a window itself; no reference to the view is kept.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
    new_window = value != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = by_user;
    return S_OK;
  }
  std::string uri;
  bool by_user;
  bool new_window = false;
  BOOL handled = FALSE;
};

// A handler answers by changing `state`. If none does, the test gets the default state back, which
// tells an unanswered request from an explicit allow or deny.
class PermissionRequested final : public Object<ICoreWebView2PermissionRequestedEventArgsStubs,
                                                ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionRequested(std::string address, COREWEBVIEW2_PERMISSION_KIND what)
      : uri(std::move(address)), kind(what) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return put_string(value, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    if (!value) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    if (!value) return E_POINTER;
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
  std::string uri;
  COREWEBVIEW2_PERMISSION_KIND kind;
  // Runtime: the default state lets the runtime ask the user or decide.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Two independent answers, both FALSE until a handler sets them: `cancel` stops the download,
// `handled` hides the default dialog. The "download" request reports them separately.
class DownloadStarting final : public Object<ICoreWebView2DownloadStartingEventArgsStubs,
                                             ICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};

class WebMessageReceived final : public Object<ICoreWebView2WebMessageReceivedEventArgsStubs,
                                               ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageReceived(std::string origin, json posted)
      : source(std::move(origin)), message(std::move(posted)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return put_string(value, source); }
  // Runtime: the posted value as JSON, whatever its type.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return put_string(value, message.dump());
  }
  // Runtime: the message posted as a string; a message of any other type
  // fails with E_INVALIDARG and no string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!message.is_string()) return E_INVALIDARG;
    return put_string(value, message.get<std::string>());
  }
  std::string source;
  json message;
};

// Tells the handler only the kind of failure. By the time it is raised, the request that caused it
// has already changed the state of the view or of the controllers.
class ProcessFailed final
    : public Object<ICoreWebView2ProcessFailedEventArgsStubs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND what) : kind(what) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    if (!value) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// A simulated page request: a GET without a body, so get_Content succeeds with a null stream, and
// a caller must check the pointer as well as the result.
class Request final
    : public Object<ICoreWebView2WebResourceRequestStubs, ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string address) : uri(std::move(address)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return put_string(value, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override { return put_string(value, "GET"); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
  std::string uri;
};

class Response;

// Every response alive, with the environment that made it (by number).
std::map<const ICoreWebView2WebResourceResponse*, int>& responses() {
  static std::map<const ICoreWebView2WebResourceResponse*, int> all;
  return all;
}

class Response final
    : public Object<ICoreWebView2WebResourceResponseStubs, ICoreWebView2WebResourceResponse> {
 public:
  Response(int made_by, IStream* body, int code, std::string phrase, std::string header_lines)
      : environment(made_by),
        content(body),
        status(code),
        reason(std::move(phrase)),
        headers(std::move(header_lines)) {
    responses()[this] = environment;
  }
  ~Response() override { responses().erase(this); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    if (!value) return E_POINTER;
    *value = content.get();
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    if (!value) return E_POINTER;
    *value = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override {
    return put_string(value, reason);
  }
  int environment;
  ComPtr<IStream> content;
  int status;
  std::string reason;
  std::string headers;  // CRLF-separated, as given
};

class ResourceRequested final : public Object<ICoreWebView2WebResourceRequestedEventArgsStubs,
                                              ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequested(std::string address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context,
                    int control_environment)
      : request(make<Request>(std::move(address))),
        context(resource_context),
        environment(control_environment) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    if (!value) return E_POINTER;
    *value = request.get();
    request->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
    if (!value) return E_POINTER;
    *value = response.get();
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  // Runtime: only a response made by CreateWebResourceResponse of the
  // environment that made this request's control is taken; one of another
  // environment is refused with E_INVALIDARG, and the request keeps the
  // response it had. An environment's objects belong to that environment
  // and may fail in another (ICoreWebView2Environment).
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    if (value) {
      const auto made = responses().find(value);
      const int by = made == responses().end() ? 0 : made->second;
      if (by != environment) {
        note({{"refused", "put_Response"},
              {"response_environment", by},
              {"control_environment", environment}});
        return E_INVALIDARG;
      }
    }
    response = ComPtr(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    if (!value) return E_POINTER;
    *value = context;
    return S_OK;
  }
  ComPtr<Request> request;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  int environment;  // the one that made the request's control
};

// A filter's URI pattern: '*' stands for any run of characters.
bool matches(const std::string& pattern, const std::string& uri) {
  // Matches greedily and backs up to the latest star: `star` is its place in the pattern, `resume`
  // where the text after its run begins. For "a*c" and "abcc", the run first grows over "b", the
  // first "c" matches, the pattern ends too early, the run grows to "bc", and the last "c"
  // completes the match. Letters must match in case.
  std::size_t p = 0, u = 0, star = std::string::npos, resume = 0;
  while (u < uri.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = u;
    } else if (p < pattern.size() && pattern[p] == uri[u]) {
      ++p;
      ++u;
    } else if (star != std::string::npos) {
      // Only the latest star is retried: an earlier one need not grow, since the later one can
      // take up any extra characters.
      p = star + 1;
      u = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The whole pattern must be used up, not just the URI: "a*b" does not match "a", because "b" is
  // left over.
  return p == pattern.size();
}

class Controller;
class WebView;

// Runs a completion handler of `view`'s later, from the message loop (or,
// with `hold`, once the test releases it).
void complete(WebView* view, const char* what, std::function<void(HRESULT)> call, bool hold);

// The settings a document takes when it is created: changes to these reach
// only the next document.
const char* const kDocumentSettings[] = {"IsScriptEnabled", "IsWebMessageEnabled",
                                         "AreDefaultScriptDialogsEnabled"};

class WebView final : public Object<ICoreWebView2_22Stubs, ICoreWebView2, ICoreWebView2_2,
                                    ICoreWebView2_3, ICoreWebView2_4, ICoreWebView2_22> {
 public:
  explicit WebView(Controller* owner) : controller(owner) { take_settings(); }

  // Runtime: each interface version is there only in runtimes that have it.
  // Versions between _4 and _22 are not offered: nothing here needs them.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ICoreWebView2_22 && !switches().offer_22) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, object);
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    if (closed()) return kClosed;
    if (!value) return E_POINTER;
    *value = settings.get();
    settings->AddRef();
    return S_OK;
  }
  // Runtime: the URI of the current top-level document; "about:blank"
  // before the first navigation commits.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    if (closed()) return kClosed;
    return put_string(value, source);
  }
  // Runtime: Navigate returns at once; NavigationStarting follows, and the
  // navigation commits afterwards unless a handler cancels it.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note({{"call", "Navigate"}, {"uri", narrow(uri)}});
    if (closed()) return kClosed;
    later([self = ComPtr<WebView>(this), uri = narrow(uri)] { self->navigate(uri, false, false); });
    return S_OK;
  }
  // Runtime: the current document again, "about:blank" before the first
  // commit.
  HRESULT STDMETHODCALLTYPE Reload() override {
    note({{"call", "Reload"}});
    if (closed()) return kClosed;
    later([self = ComPtr<WebView>(this)] { self->navigate(self->source, false, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    note({{"call", "add_NavigationStarting"}});
    return closed() ? kClosed : navigation_starting.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override {
    note({{"call", "add_FrameNavigationStarting"}});
    return closed() ? kClosed : frame_navigation_starting.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    return frame_navigation_starting.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override {
    note({{"call", "add_ContentLoading"}});
    return closed() ? kClosed : content_loading.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return content_loading.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    note({{"call", "add_ProcessFailed"}});
    return closed() ? kClosed : process_failed.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return process_failed.remove(token);
  }
  // Runtime: the script runs in every new document, before its own
  // scripts; the handler gets the script's id, later. It is in once the
  // handler is called: a document created before then may lack it.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    note({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", narrow(script)}});
    if (closed()) return kClosed;
    const std::string id = std::to_string(++last_script);
    complete(
        this, "AddScriptToExecuteOnDocumentCreated",
        [self = ComPtr<WebView>(this), h = ComPtr(handler), id,
         text = narrow(script)](HRESULT result) {
          if (SUCCEEDED(result)) self->document_scripts.push_back(text);
          note({{"completed", "AddScriptToExecuteOnDocumentCreated"},
                {"id", id},
                {"result", static_cast<unsigned long>(result)}});
          if (h) h->Invoke(result, SUCCEEDED(result) ? widen(id).c_str() : nullptr);
        },
        switches().hold_script);
    return S_OK;
  }
  // Runtime: the script runs in the top-level document; one called after
  // NavigationStarting runs in the new document. This stand-in runs no
  // JavaScript: the result is "null".
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    const UINT64 target = starting ? starting->document : document;
    note({{"call", "ExecuteScript"}, {"script", narrow(script)}, {"document", target}});
    if (closed()) return kClosed;
    if (handler) {
      complete(
          this, "ExecuteScript",
          [h = ComPtr(handler)](HRESULT result) {
            h->Invoke(result, SUCCEEDED(result) ? L"null" : nullptr);
          },
          false);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    note({{"call", "add_WebMessageReceived"}});
    return closed() ? kClosed : web_message_received.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return web_message_received.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    note({{"call", "add_NewWindowRequested"}});
    return closed() ? kClosed : new_window_requested.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_window_requested.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    note({{"call", "add_PermissionRequested"}});
    return closed() ? kClosed : permission_requested.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    return permission_requested.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    note({{"call", "add_WebResourceRequested"}});
    return closed() ? kClosed : web_resource_requested.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return web_resource_requested.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note({{"call", "AddWebResourceRequestedFilter"}, {"uri", narrow(uri)}, {"context", context}});
    if (closed()) return kClosed;
    filters.emplace_back(narrow(uri), context);
    return S_OK;
  }
  // Runtime: as AddWebResourceRequestedFilter, for the requests of the
  // source kinds given (documents, shared and service workers).
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    note({{"call", "AddWebResourceRequestedFilterWithRequestSourceKinds"},
          {"uri", narrow(uri)},
          {"context", context},
          {"kinds", static_cast<unsigned long>(kinds)}});
    if (closed()) return kClosed;
    filters.emplace_back(narrow(uri), context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* token) override {
    note({{"call", "add_DownloadStarting"}});
    return closed() ? kClosed : download_starting.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
    return download_starting.remove(token);
  }

  bool closed() const;

  // A top-level navigation: NavigationStarting, then, unless cancelled, the
  // commit later.
  bool navigate(const std::string& uri, bool by_user, bool frame) {
    // Returns whether a handler cancelled; a closed view gives false without raising anything.
    // Queued tasks ignore the result, while the "navigate" request passes it on to the test.
    if (closed()) return false;
    // One counter serves top-level and frame navigations, so the top-level ids may have gaps.
    auto args = make<NavigationStarting>(uri, by_user, ++last_navigation);
    // A frame's navigation ends here: it leaves `source`, `document` and any pending top-level
    // navigation alone, and has no commit.
    if (frame) {
      frame_navigation_starting.raise("FrameNavigationStarting", this, args.get());
      return args->cancel != FALSE;
    }
    // Runtime: a later navigation replaces one that has not committed.
    starting = Pending{uri, args->id, document + 1};
    // The pending navigation must be stored before this, since a handler may call ExecuteScript,
    // which looks there for its target document.
    navigation_starting.raise("NavigationStarting", this, args.get());
    if (args->cancel) {
      // A handler that runs a message loop can let another navigation start. Comparing ids makes
      // sure the cancelled one does not wipe out its successor.
      if (starting && starting->id == args->id) starting.reset();
      return true;
    }
    // Queued, so that a navigation already waiting can still replace this one; the id tells
    // `commit` which navigation it was meant for.
    later([self = ComPtr<WebView>(this), id = args->id] { self->commit(id); });
    return false;
  }

  // Runtime: ContentLoading comes once the new document has replaced the
  // old one, before its content loads. A hung page's process commits
  // nothing until it answers again.
  void commit(UINT64 id) {
    if (closed() || !starting || starting->id != id) return;
    if (hung || switches().hold_navigation) {
      if (held_commit != id) note({{"held", starting->uri}});
      held_commit = id;
      return;
    }
    held_commit.reset();
    source = starting->uri;
    document = starting->document;
    starting.reset();
    take_settings();
    note({{"document", document},
          {"uri", source},
          {"scripts", document_scripts.size()},
          {"settings", document_settings}});
    auto args = make<ContentLoading>(id);
    content_loading.raise("ContentLoading", this, args.get());
  }

  // The navigation held back, if it still stands.
  void commit_held() {
    if (held_commit) commit(*held_commit);
  }

  // Runtime: Close lets go of the references the web view holds to its
  // event handlers (the reference of ICoreWebView2Controller::Close). Once.
  void release_handlers() {
    if (handlers_released) return;
    handlers_released = true;
    const std::size_t released = navigation_starting.release() +
                                 frame_navigation_starting.release() + content_loading.release() +
                                 process_failed.release() + web_message_received.release() +
                                 new_window_requested.release() + permission_requested.release() +
                                 web_resource_requested.release() + download_starting.release();
    note({{"handlers_released", released}});
  }

  // Runtime: these settings are read when a document is created.
  void take_settings() {
    for (const char* name : kDocumentSettings) document_settings[name] = settings->values[name];
  }

  Controller* controller;  // owns this view
  ComPtr<Settings> settings = make<Settings>();
  std::string source = "about:blank";
  UINT64 document = 0;  // counts the top-level documents
  struct Pending {
    std::string uri;
    UINT64 id;
    UINT64 document;
  };
  std::optional<Pending> starting;
  std::optional<UINT64> held_commit;
  bool hung = false;
  UINT64 last_navigation = 0;
  json document_settings = json::object();
  int last_script = 0;
  std::vector<std::string> document_scripts;  // the scripts in, in order
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  bool handlers_released = false;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting;
};

void note_browser_exit_when_all_closed();

class Controller final : public Object<ICoreWebView2Controller2Stubs, ICoreWebView2Controller,
                                       ICoreWebView2Controller2> {
 public:
  Controller(HWND window, COREWEBVIEW2_COLOR colour, int made_by);

  // Runtime: releasing the last reference to the controller closes the
  // WebView, as Close does. The stand-in's own list does not count.
  ULONG STDMETHODCALLTYPE Release() override {
    if (listed && !closed && references() == 2) {
      closed = true;
      note({{"closed_by", "last reference released"}});
      webview->release_handlers();
      note_browser_exit_when_all_closed();
    }
    return Object::Release();
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    if (closed) return kClosed;
    if (!value) return E_POINTER;
    *value = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    note({{"call", "put_IsVisible"}, {"value", value != FALSE}});
    if (closed) return kClosed;
    visible = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    if (closed) return kClosed;
    if (!value) return E_POINTER;
    *value = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    note({{"call", "put_Bounds"}, {"value", {value.left, value.top, value.right, value.bottom}}});
    if (closed) return kClosed;
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    note({{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}});
    return closed ? kClosed : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    if (closed) return kClosed;
    if (!value) return E_POINTER;
    *value = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    note({{"call", "NotifyParentWindowPositionChanged"}});
    return closed ? kClosed : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
    if (closed) return kClosed;
    if (!value) return E_POINTER;
    *value = background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    note({{"call", "put_DefaultBackgroundColor"}, {"value", {value.A, value.R, value.G, value.B}}});
    if (closed) return kClosed;
    background = value;
    return S_OK;
  }

  HWND parent;
  // Runtime: a new controller is visible, with empty bounds, and white
  // unless WEBVIEW2_DEFAULT_BACKGROUND_COLOR gave another colour.
  BOOL visible = TRUE;
  RECT bounds{};
  COREWEBVIEW2_COLOR background;
  bool closed = false;
  bool listed = false;  // in controllers()
  int environment;      // the number of the environment that made it
  ComPtr<WebView> webview;
};

// Every controller made, the latest last: the one the tests talk to.
std::vector<ComPtr<Controller>>& controllers() {
  // Closed controllers stay in the list too, so their position in the state answer does not shift
  // and a test can check that the Launcher closed them.
  static std::vector<ComPtr<Controller>> all;
  return all;
}

Controller::Controller(HWND window, COREWEBVIEW2_COLOR colour, int made_by)
    : parent(window), background(colour), environment(made_by), webview(make<WebView>(this)) {}

bool WebView::closed() const { return controller->closed; }

// Runtime: the browser process, and the page processes with it, ends once
// every WebView that uses it is closed ("normal shutdown (for instance, when
// all associated WebViews are closed)", BrowserProcessExited). The stand-in
// has no processes; it notes the moment for the tests.
void note_browser_exit_when_all_closed() {
  for (const auto& each : controllers()) {
    if (!each->closed) return;
  }
  note({{"browser_process", "exited"}, {"reason", "all WebViews closed"}});
}

// Runtime: Close closes the web view; later calls fail with
// ERROR_INVALID_STATE, no handler of it runs again, and the web view lets go
// of every handler it holds (ICoreWebView2Controller::Close), also when the
// browser process's exit had closed it already. A second Close does nothing.
//
// Close is synchronous: it ends the page's processes and lets go of the
// very handler that would be running it if it came from inside one of the
// control's own events, while the runtime still has that event on its
// stack. The runtime runs its handlers one at a time and supports no
// re-entrancy; work meant for after a handler is scheduled to run once the
// handler has returned (the "Threading model" page). A live control closed
// from inside one of its own events is noted: a fault the tests look for.
HRESULT STDMETHODCALLTYPE Controller::Close() {
  note({{"call", "Close"}});
  if (!closed && raising.view == webview.get()) note({{"closed_inside", raising.what}});
  webview->release_handlers();
  if (closed) return S_OK;
  closed = true;
  note_browser_exit_when_all_closed();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_CoreWebView2(ICoreWebView2** value) {
  if (closed) return kClosed;
  if (!value) return E_POINTER;
  *value = webview.get();
  // The reference is the caller's own; the controller keeps its own one, and get_CoreWebView2
  // returns the same view on each call.
  webview->AddRef();
  return S_OK;
}

struct Held {
  ComPtr<WebView> view;
  const char* what;
  std::function<void(HRESULT)> call;
};

// Completions the test holds back, in the order they came.
std::vector<Held>& held_completions() {
  static std::vector<Held> all;
  return all;
}

// Runtime: after Close (or the browser process's exit) the web view's
// handlers are no longer called, so a completion still pending is dropped.
// Whether the runtime instead completes it with an error is not documented:
// with the switch it runs with ERROR_INVALID_STATE, the closed state's
// error, and the Launcher must cope with both.
void run_completion(const Held& held) {
  if (held.view->closed() && !switches().fail_closed_completions) {
    note({{"dropped", held.what}});
    return;
  }
  const HRESULT result = held.view->closed() ? kClosed : S_OK;
  deliver(held.what, [&] { held.call(result); });
}

void complete(WebView* view, const char* what, std::function<void(HRESULT)> call, bool hold) {
  later([held = Held{ComPtr(view), what, std::move(call)}, hold] {
    if (hold) {
      held_completions().push_back(held);
    } else {
      run_completion(held);
    }
  });
}

// How a test asks for failures: TIDEWICK_WEBVIEW2_STAND_IN_FAIL holds rules
// separated by commas: "no-runtime"; "<step>:<hresult>" (hex), which fails
// each <step>; or "<step>@<n>:<hresult>", which fails only the nth. The
// steps: "environment-call" (the call itself), "environment" (its
// completion) and "controller" (the controller's completion).
std::optional<HRESULT> failure(const char* step) {
  static std::map<std::string, int> counts;
  const int n = ++counts[step];
  for (const auto& rule : split(environment_variable("TIDEWICK_WEBVIEW2_STAND_IN_FAIL"), ',')) {
    if (rule == step) return E_FAIL;
    const auto colon = rule.find(':');
    const std::string name = rule.substr(0, std::min(rule.find('@'), colon));
    if (name != step || colon == std::string::npos) continue;
    if (const auto at = rule.find('@'); at < colon && std::stoi(rule.substr(at + 1)) != n) continue;
    return static_cast<HRESULT>(std::stoul(rule.substr(colon + 1), nullptr, 16));
  }
  return std::nullopt;
}

// A controller being made, until its handler has run.
struct Creation {
  HWND parent;
  COREWEBVIEW2_COLOR colour;
  int environment;
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
  HWND watcher = nullptr;  // a child of `parent`
  bool done = false;
};

// Creations the test holds back, in the order they came.
std::vector<std::shared_ptr<Creation>>& held_creations() {
  static std::vector<std::shared_ptr<Creation>> all;
  return all;
}

// The parent window of the latest controller asked for.
HWND last_parent = nullptr;

// Runtime: a parent window destroyed before its controller is made aborts
// the creation: the handler runs with E_ABORT and no controller, and nothing
// more comes of it. The runtime learns of it through the window it has put
// in the parent, as the parent's destruction reaches that window, so the
// handler runs inside the DestroyWindow that destroyed the parent. The
// watcher is that window here.
LRESULT CALLBACK watcher_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    auto* creation = reinterpret_cast<Creation*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (creation && !creation->done) {
      creation->done = true;
      creation->watcher = nullptr;
      note({{"aborted", "controller"}, {"reason", "parent window destroyed"}});
      const auto handler = std::exchange(creation->handler, {});
      deliver("controller created", [&] { handler->Invoke(E_ABORT, nullptr); });
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND watch_parent(Creation* creation) {
  static const ATOM watcher_class = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = watcher_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"webview2-stand-in-creation";
    return ::RegisterClassExW(&window_class);
  }();
  const HWND watcher =
      ::CreateWindowExW(0, MAKEINTATOM(watcher_class), L"", WS_CHILD, 0, 0, 0, 0, creation->parent,
                        nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (watcher) ::SetWindowLongPtrW(watcher, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation));
  return watcher;
}

// The controller is made (or fails as the test asked), unless its parent's
// destruction aborted it first.
void finish(const std::shared_ptr<Creation>& creation) {
  if (creation->done) return;
  creation->done = true;
  if (const HWND watcher = std::exchange(creation->watcher, nullptr)) ::DestroyWindow(watcher);
  const auto handler = std::exchange(creation->handler, {});
  if (const auto failed = failure("controller")) {
    note({{"failed", "controller"}, {"result", static_cast<unsigned long>(*failed)}});
    deliver("controller created", [&] { handler->Invoke(*failed, nullptr); });
    return;
  }
  const COREWEBVIEW2_COLOR colour = creation->colour;
  auto controller = make<Controller>(creation->parent, colour, creation->environment);
  controllers().push_back(controller);
  controller->listed = true;
  note({{"created", "controller"},
        {"environment", creation->environment},
        {"background", {colour.A, colour.R, colour.G, colour.B}}});
  deliver("controller created", [&] { handler->Invoke(S_OK, controller.get()); });
}

class Environment final : public Object<ICoreWebView2EnvironmentStubs, ICoreWebView2Environment> {
 public:
  Environment(COREWEBVIEW2_COLOR colour, int made) : background(colour), number(made) {}
  // Runtime: the controller comes later, through the handler, on the
  // thread that asked.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    note({{"call", "CreateCoreWebView2Controller"}, {"environment", number}});
    if (!handler) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    last_parent = parent;
    auto creation = std::make_shared<Creation>(Creation{
        .parent = parent, .colour = background, .environment = number, .handler = ComPtr(handler)});
    creation->watcher = watch_parent(creation.get());
    later([creation] {
      if (switches().hold_controller && !creation->done) {
        held_creations().push_back(creation);
      } else {
        finish(creation);
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(number, content, status, narrow(reason), narrow(headers));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    return put_string(value, kVersion);
  }
  static constexpr char kVersion[] = "120.0.0.0 stand-in";
  COREWEBVIEW2_COLOR background;
  int number;  // counts the environments made, from 1
};

// Runtime: WEBVIEW2_DEFAULT_BACKGROUND_COLOR, read when the environment is
// made, is the default background of its controllers: a hex ARGB value.
std::optional<COREWEBVIEW2_COLOR> default_background() {
  std::string text = environment_variable("WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  if (text.starts_with("0x") || text.starts_with("0X")) text = text.substr(2);
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  const unsigned long argb = std::stoul(text, nullptr, 16);
  return COREWEBVIEW2_COLOR{.A = static_cast<BYTE>(argb >> 24),
                            .R = static_cast<BYTE>(argb >> 16),
                            .G = static_cast<BYTE>(argb >> 8),
                            .B = static_cast<BYTE>(argb)};
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Response bodies can be any bytes, but a JSON string must be valid UTF-8, so they travel as
  // hex: "A" and a newline become "410a". The byte is unsigned so that values from 128 up do not
  // turn into negative indexes.
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Reads from the stream's current position and leaves it at the end, so a second call on the same
// stream finds nothing. A null stream gives an empty string.
std::string read_all(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  char buffer[8192];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(buffer, sizeof buffer, &got);
    // Appended before the result is checked, so bytes that came with a failing read are kept. A
    // short read does not end the loop; zero bytes or a failure does.
    bytes.append(buffer, got);
    if (FAILED(result) || got == 0) break;
  }
  return bytes;
}

json state() {
  json out = {{"controllers", json::array()}, {"journal", journal()}};
  for (const auto& controller : controllers()) {
    const WebView& view = *controller->webview.get();
    const RECT& b = controller->bounds;
    const COREWEBVIEW2_COLOR& c = controller->background;
    out["controllers"].push_back({{"closed", controller->closed},
                                  {"environment", controller->environment},
                                  {"visible", controller->visible != FALSE},
                                  {"bounds", {b.left, b.top, b.right, b.bottom}},
                                  {"background", {c.A, c.R, c.G, c.B}},
                                  {"source", view.source},
                                  {"document", view.document},
                                  {"settings", view.settings->values},
                                  {"document_settings", view.document_settings}});
  }
  return out;
}

// Runtime: an unresponsive page's process is reported when it stops
// answering, and again every few seconds for as long as it stays so.
UINT_PTR hang_timer = 0;

void report_hang() {
  if (controllers().empty()) return;
  WebView& view = *controllers().back()->webview.get();
  if (view.closed() || !view.hung) return;
  auto args = make<ProcessFailed>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  view.process_failed.raise("ProcessFailed", &view, args.get());
}

void CALLBACK hang_tick(HWND, UINT, UINT_PTR, DWORD) { report_hang(); }

void stop_hang() {
  if (hang_timer) ::KillTimer(nullptr, hang_timer);
  hang_timer = 0;
}

// Answers one request of the control channel, on the UI thread.
json serve(const json& request) {
  const std::string op = request.value("op", "");
  if (op == "state") return state();
  if (op == "release") {
    // Whatever the test held back goes ahead now, in order.
    const std::string what = request.value("what", "");
    if (what == "script") {
      switches().hold_script = false;
      const auto held = std::exchange(held_completions(), {});
      for (const auto& each : held) run_completion(each);
    } else if (what == "navigation") {
      switches().hold_navigation = false;
      for (const auto& each : controllers()) each->webview->commit_held();
    } else if (what == "controller") {
      switches().hold_controller = false;
      const auto held = std::exchange(held_creations(), {});
      for (const auto& each : held) finish(each);
    } else {
      return {{"error", "nothing to release: " + what}};
    }
    return {{"released", what}};
  }
  if (op == "destroy_parent") {
    // The window the latest controller was asked for goes, as a window the
    // Launcher did not expect to lose.
    if (!::IsWindow(last_parent)) return {{"error", "no parent window"}};
    return {{"destroyed", ::DestroyWindow(last_parent) != FALSE}};
  }
  if (controllers().empty()) return {{"error", "no controller yet"}};
  Controller& controller = *controllers().back().get();
  WebView& view = *controller.webview.get();
  const std::string uri = request.value("uri", "");
  if (controller.closed) return {{"error", "closed"}};
  if (op == "request") {
    // Runtime: WebResourceRequested is raised only for requests that match
    // a filter added with AddWebResourceRequestedFilter.
    const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
        request.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)));
    bool filtered = false;
    for (const auto& [pattern, kind] : view.filters) {
      filtered = filtered || (matches(pattern, uri) &&
                              (kind == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || kind == context));
    }
    if (!filtered || view.web_resource_requested.empty()) return {{"answered", false}};
    auto args = make<ResourceRequested>(uri, context, controller.environment);
    view.web_resource_requested.raise("WebResourceRequested", &view, args.get());
    auto* response = static_cast<Response*>(args->response.get());
    if (!response) return {{"answered", false}};
    return {{"answered", true},
            {"environment", response->environment},
            {"status", response->status},
            {"reason", response->reason},
            {"headers", response->headers},
            {"body", hex(read_all(response->content.get()))}};
  }
  if (op == "post") {
    // Runtime: WebMessageReceived only while IsWebMessageEnabled is set, and
    // the web view's only for its top-level document: an iframe's message
    // goes to that frame's own event (ICoreWebView2Frame2), which the
    // stand-in does not offer.
    if (!view.document_settings["IsWebMessageEnabled"].get<bool>() || request.value("frame", false))
      return {{"delivered", false}};
    // "message": a string, as the bridge posts; "value": any JSON value.
    auto args = make<WebMessageReceived>(
        request.value("source", view.source),
        request.contains("value") ? request["value"] : json(request.value("message", "")));
    view.web_message_received.raise("WebMessageReceived", &view, args.get());
    return {{"delivered", true}};
  }
  if (op == "navigate") {
    const bool cancelled =
        view.navigate(uri, request.value("user", false), request.value("frame", false));
    return {{"cancelled", cancelled}};
  }
  if (op == "new_window") {
    auto args = make<NewWindowRequested>(uri, request.value("user", false));
    view.new_window_requested.raise("NewWindowRequested", &view, args.get());
    // Runtime: unhandled, with no NewWindow given, the runtime opens a
    // window of its own.
    return {{"handled", args->handled != FALSE}, {"opened", !args->handled && !args->new_window}};
  }
  if (op == "permission") {
    auto args = make<PermissionRequested>(
        uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(request.value("kind", 0)));
    view.permission_requested.raise("PermissionRequested", &view, args.get());
    return {{"state", static_cast<int>(args->state)}};
  }
  if (op == "download") {
    // Runtime: without a handler the download goes ahead with the default
    // download dialog.
    auto args = make<DownloadStarting>();
    view.download_starting.raise("DownloadStarting", &view, args.get());
    return {{"cancelled", args->cancel != FALSE}, {"handled", args->handled != FALSE}};
  }
  if (op == "hang") {
    // The page's process stops answering until "answer".
    view.hung = true;
    if (request.contains("period_ms")) switches().hang_period_ms = request["period_ms"].get<UINT>();
    stop_hang();
    hang_timer = ::SetTimer(nullptr, 0, switches().hang_period_ms, &hang_tick);
    report_hang();
    return {{"hung", true}};
  }
  if (op == "answer") {
    view.hung = false;
    stop_hang();
    note({{"answering", "again"}});
    view.commit_held();
    return {{"hung", false}};
  }
  if (op == "process_failed") {
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(request.value("kind", 0));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // Runtime: with the browser process gone, every web view of the
      // environment moves to the closed state; the app makes a new
      // controller to recover. Its handlers learn of it already closed.
      for (const auto& each : controllers()) each->closed = true;
      note({{"closed_by", "browser process exit"}});
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      // Runtime: the main frame's renderer is replaced; the document is gone
      // (an error page, or blank without the built-in one) until Reload.
      view.starting.reset();
      view.held_commit.reset();
      view.hung = false;
      stop_hang();
      ++view.document;
      note({{"document", view.document}, {"uri", "(the renderer ended)"}});
    }
    // Runtime: an unresponsive renderer keeps running; other kinds leave
    // the web view as it is.
    auto args = make<ProcessFailed>(kind);
    view.process_failed.raise("ProcessFailed", &view, args.get());
    return {{"raised", true}};
  }
  return {{"error", "unknown op " + op}};
}

}  // namespace
}  // namespace webview2_stand_in

using namespace webview2_stand_in;

// Runtime: the version of the runtime found, or, with none installed,
// ERROR_FILE_NOT_FOUND and no version.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  // Only the presence of a failure counts here; the code that comes with it is replaced by the one
  // for a missing runtime.
  if (failure("no-runtime")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_string(widen(Environment::kVersion));
  return S_OK;
}

// Runtime: the environment comes later, through the handler, on the
// calling thread, which must be a single-threaded apartment with a message
// loop.
STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  attach_to_ui_thread();
  start_control_channel(serve);
  const auto background = default_background();
  note({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
        {"user_data_folder", narrow(user_data_folder)},
        {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
         environment_variable("WEBVIEW2_DEFAULT_BACKGROUND_COLOR")}});
  if (!handler) return E_POINTER;
  // Runtime: the call itself fails, and no handler is called, where it
  // cannot start (no runtime found: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
  if (const auto failed = failure("environment-call")) return *failed;
  later([h = ComPtr(handler), background] {
    if (const auto failed = failure("environment")) {
      deliver("environment created", [&] { h->Invoke(*failed, nullptr); });
      return;
    }
    static int environments = 0;
    auto environment = make<Environment>(
        background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255}), ++environments);
    deliver("environment created", [&] { h->Invoke(S_OK, environment.get()); });
  });
  return S_OK;
}
