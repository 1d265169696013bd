// Opening a web address in the user's default browser.
#pragma once

#include <string>

#include "common/result.h"

namespace tidewick::platform {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Hands the whole URL, unchanged, to the system's default browser.
  virtual Status open(const std::string& url) = 0;
};

}  // namespace tidewick::platform
