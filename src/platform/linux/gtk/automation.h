// WebDriver automation of the window, in test builds only: WebKitWebDriver
// starts the Launcher with WebKit's inspector server variable set and drives
// the page of the window "main".
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tidewick::gtk {

// Whether this start was made by WebKitWebDriver.
bool automation_requested();

// Lets a WebDriver session drive `context`. When the session asks for a
// view, `create_view` builds the window's view under automation control and
// loads the page in it; when the session closes it, `on_close` runs.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> create_view,
                      std::function<void()> on_close);

}  // namespace tidewick::gtk
