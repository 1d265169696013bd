// Opening a web address in the user's default browser.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"

namespace tidewick::platform {

// What became of a request to open a URL: opened, or not, and then whether
// the system has no program at all to open web pages with (the one failure
// the Launcher explains in its own words) or failed otherwise.
class [[nodiscard]] OpenResult {
 public:
  // Opened, or failed for a reason other than a missing browser.
  OpenResult(Status status)  // NOLINT(google-explicit-constructor)
      : failed_(!status.ok()), text_(status.ok() ? std::string() : status.error()) {}
  OpenResult(Error error)  // NOLINT(google-explicit-constructor)
      : failed_(true), text_(std::move(error.text)) {}

  // Nothing on the system opens web pages; `system_text` is the system's
  // own description of the failure, for diagnostics.
  static OpenResult no_browser(std::string system_text) {
    OpenResult result(Error{std::move(system_text)});
    result.no_browser_ = true;
    return result;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // True only for a failure because no program opens web pages.
  bool no_browser() const { return no_browser_; }
  // The system's text of the failure (empty when opened).
  const std::string& error() const { return text_; }

 private:
  bool failed_ = false;
  bool no_browser_ = false;
  std::string text_;
};

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Hands the whole URL, unchanged, to the system's default browser. Reports
  // OpenResult::no_browser() when the system has no program registered to
  // open it, any other failure with the system's text.
  virtual OpenResult open(const std::string& url) = 0;
};

}  // namespace tidewick::platform
