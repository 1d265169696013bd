#include "platform/windows/win32/startup_message.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/windows/text.h"

namespace tidewick::win32 {

std::string view_failed_message(long result) {
  char code[16];
  // The cast prints a negative HRESULT as its bits: -2147467259 becomes 0x80004005.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("tidewick 창에 화면을 띄울 수 없어 종료합니다. (WebView2 오류 HRESULT ") +
         code + ")";
}

void show_startup_message(std::string_view part, std::string_view message) {
  log::error(part, message);
  ::MessageBoxW(nullptr, platform::widen(message).c_str(),
                platform::widen(config::kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tidewick::win32
