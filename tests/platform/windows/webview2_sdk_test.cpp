// The WebView2 SDK's header, restored from NuGet, compiles with mingw-w64
// warning-free, and gives the values the window's adapter relies on.
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

namespace {

TEST(WebView2Sdk, HeaderCompilesWithTheAdaptersTypes) {
  // The page's files are served for every kind of request to the app's origin.
  EXPECT_EQ(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, 0);
  // Permission requests are answered one way or the other.
  EXPECT_NE(COREWEBVIEW2_PERMISSION_STATE_DENY, COREWEBVIEW2_PERMISSION_STATE_ALLOW);
  ICoreWebView2* view = nullptr;
  EXPECT_EQ(view, nullptr);
}

}  // namespace
