// What the WebView2 control's COM calls give back, in the adapter's terms:
// an HRESULT in words, the first failure of several calls, a string
// property, and a loader export typed as the SDK declares it.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <objbase.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/windows/text.h"

namespace tidewick::win32 {

// "HRESULT 0x80070005: Access is denied (os error 5)", the text only for
// codes that wrap a Win32 error.
std::string hresult_text(HRESULT result);

// The first failure among `results`, which are all evaluated, in order.
HRESULT first_failure(std::initializer_list<HRESULT> results);

// A string property: the control hands the memory over to the caller.
template <typename Object, typename Getter>
std::optional<std::string> string_property(Object* object, Getter getter) {
  LPWSTR text = nullptr;
  const HRESULT result = (object->*getter)(&text);
  std::optional<std::string> value;
  if (SUCCEEDED(result) && text) value = platform::narrow(text);
  ::CoTaskMemFree(text);
  return value;
}

// The loader's exports, typed as the SDK declares them.
template <typename Function>
Function* loader_function(HMODULE loader, const char* name) {
  // Through void(*)(): the one cast between function types that is not suspect.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(::GetProcAddress(loader, name)));
}

}  // namespace tidewick::win32
