#include "platform/windows/win32/startup_message.h"

#include <windows.h>

#include <string>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/windows/text.h"

namespace tidewick::win32 {

void show_startup_message(std::string_view message) {
  log::error(message);
  ::MessageBoxW(nullptr, platform::widen(message).c_str(),
                platform::widen(config::kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tidewick::win32
