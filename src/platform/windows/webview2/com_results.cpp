/*
 * Puts HRESULTs into words and reduces the results of several finished calls to one.
 */
#include "platform/windows/webview2/com_results.h"

#include <cstdio>

namespace tidewick::win32 {

std::string hresult_text(HRESULT result) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  if (HRESULT_FACILITY(result) != FACILITY_WIN32) return hex;
  // For 0x80070005 the facility is Win32 and the low 16 bits give error 5.
  return hex + (": " + platform::os_error_text(HRESULT_CODE(result)));
}

HRESULT first_failure(std::initializer_list<HRESULT> results) {
  for (const HRESULT result : results) {
    if (FAILED(result)) return result;
  }
  return S_OK;
}

}  // namespace tidewick::win32
