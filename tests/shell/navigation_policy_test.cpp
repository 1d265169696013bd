#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewick::shell {
namespace {

// A page host that counts one origin as the application's own.
class OriginHost final : public platform::PageHost {
 public:
  explicit OriginHost(std::string origin) : origin_(std::move(origin)) {}
  bool is_app_page(std::string_view uri) const override {
    return uri.starts_with(origin_ + "/") || uri == origin_;
  }
  void receive(platform::ViewId, std::string_view, std::string_view) override {}
  void refuse(platform::ViewId, std::string_view, std::string_view, std::string_view) override {}
  void forget(platform::ViewId) override {}
  void emit_all(const std::vector<runtime::PageEvent>&) override {}

 private:
  std::string origin_;
};

TEST(NavigationPolicy, OwnPagesShow_WebPagesTheUserAskedForOpenInTheBrowser_TheRestIsRefused) {
  using D = NavigationDecision;
  struct Case {
    const char* uri;
    bool new_window;
    bool by_user;
    D expected;
  };
  const Case cases[] = {
      {"/index.html", false, false, D::kShow},
      {"/index.html", false, true, D::kShow},
      // The view never opens a second window, not even on its own pages.
      {"/index.html", true, true, D::kRefuse},
      {"https://example.com/help", false, true, D::kOpenInBrowser},
      {"https://example.com/help", true, true, D::kOpenInBrowser},
      {"HTTP://Example.com/", false, true, D::kOpenInBrowser},
      // A page that moves itself away, or opens windows on its own, goes nowhere.
      {"https://example.com/help", false, false, D::kRefuse},
      {"https://example.com/help", true, false, D::kRefuse},
      // Only web addresses reach the browser, whoever asked.
      {"file:///etc/passwd", false, true, D::kRefuse},
      {"javascript:alert(1)", false, true, D::kRefuse},
      {"mailto:someone@example.com", false, true, D::kRefuse},
      {"ms-settings:privacy", true, true, D::kRefuse},
      {"data:text/html,<p>x</p>", false, true, D::kRefuse},
      {"about:blank", false, false, D::kRefuse},
  };
  for (const std::string origin : {"tidewick://app", "https://app.tidewick.invalid"}) {
    const OriginHost host(origin);
    for (const auto& c : cases) {
      const std::string uri = c.uri[0] == '/' ? origin + c.uri : c.uri;
      SCOPED_TRACE(uri + (c.new_window ? " (new window)" : "") +
                   (c.by_user ? " (by the user)" : ""));
      EXPECT_EQ(
          decide_navigation(host, {.uri = uri, .new_window = c.new_window, .by_user = c.by_user}),
          c.expected);
    }
  }
}

}  // namespace
}  // namespace tidewick::shell
