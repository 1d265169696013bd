// Text at the Win32 boundary: the Launcher speaks UTF-8, Win32 speaks UTF-16.
// Also the system's error texts, in the same form as on Linux.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <string>
#include <string_view>

namespace tidewick::platform {

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// "<the system's message> (os error N)" for a Win32 error code: the message
// from `module`'s table (the system's when null), or `fallback` when it has
// none for the code.
std::string os_error_text(DWORD error, HMODULE module = nullptr,
                          std::string_view fallback = "unknown error");

}  // namespace tidewick::platform
