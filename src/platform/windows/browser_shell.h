// The default browser on Windows, through the shell's handler for the URL's
// scheme.
#pragma once

#include "ports/browser.h"

namespace tidewick::platform {

class ShellBrowserOpener final : public BrowserOpener {
 public:
  // ShellExecuteW with the URL as the one thing to open: no command line is
  // built from it. Safe to call from any thread.
  OpenResult open(const std::string& url) override;
};

}  // namespace tidewick::platform
