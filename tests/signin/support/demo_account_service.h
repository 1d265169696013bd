// The demo account service (tools/demo-account-service) as a child process
// of a test, and a browser stand-in that walks its authorization page.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/browser.h"
#include "ports/child_process.h"

namespace tidewick::signin::testing {

class DemoAccountService {
 public:
  // Starts it over HTTPS with the test certificate, plus `options` (e.g.
  // {"--auto", "approve"}); returns once it listens.
  explicit DemoAccountService(std::vector<std::string> options = {});
  ~DemoAccountService();  // ends the process
  DemoAccountService(const DemoAccountService&) = delete;
  DemoAccountService& operator=(const DemoAccountService&) = delete;

  // "https://127.0.0.1:PORT"
  const std::string& base_url() const { return base_url_; }
  std::string authorization_endpoint() const { return base_url_ + "/o/oauth2/v2/auth"; }

 private:
  struct Output;
  std::shared_ptr<Output> output_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::string base_url_;
};

struct PageVisit {
  long status = 0;
  std::string body;
  std::string url;  // where the redirects ended
};

// One browser request (GET, or POST of `form` when given) that follows
// redirects and trusts the test certificate authority.
PageVisit visit(const std::string& url, const std::string& form = "",
                const std::string& accept_language = "en-US,en;q=0.9");

// Plays the user's browser: opens the authorization page, presses one of
// its buttons ("continue" or "deny") and follows the redirect back to the
// Launcher. `pages` records what the browser showed at each step.
class ScriptedBrowser final : public platform::BrowserOpener {
 public:
  explicit ScriptedBrowser(std::string decision = "continue") : decision_(std::move(decision)) {}
  platform::OpenResult open(const std::string& url) override;

  std::string opened_url() const;
  std::vector<PageVisit> pages() const;

 private:
  std::string decision_;
  mutable std::mutex mutex_;
  std::string opened_;
  std::vector<PageVisit> pages_;
};

}  // namespace tidewick::signin::testing
