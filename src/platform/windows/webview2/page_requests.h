// The page's requests under the application's origin, answered by the
// WebView2 control from the embedded files: none may reach the network, where
// the reserved host name could be served by someone else.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <WebView2.h>

#include <string_view>

namespace tidewick::win32 {

// Answers the request `args` carries with what the embedded files hold for
// it under `origin`, a response made by `environment` (the control's own:
// the runtime refuses another's). A failure is logged and returned. Main
// thread, inside the control's request handler.
HRESULT serve_page_request(ICoreWebView2Environment* environment,
                           ICoreWebView2WebResourceRequestedEventArgs* args,
                           std::string_view origin);

}  // namespace tidewick::win32
