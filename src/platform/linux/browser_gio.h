// The default browser on a Linux desktop, through GIO's handler for the
// URL's scheme. Safe to call from any thread; needs no GTK.
#pragma once

#include "ports/browser.h"

namespace tidewick::platform {

class GioBrowserOpener final : public BrowserOpener {
 public:
  // The URL goes to the handler as one argument, never through a shell.
  OpenResult open(const std::string& url) override;
};

}  // namespace tidewick::platform
