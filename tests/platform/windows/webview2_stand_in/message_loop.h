// The stand-in's hand-off to the UI thread, the journal of what the Launcher
// asked, and the delivery of handlers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace webview2_stand_in {

// Makes the hidden window that runs work on the calling (UI) thread. Once.
void attach_to_ui_thread();

// Runs `task` later on the UI thread, from its message loop. Any thread.
void later(std::function<void()> task);

// Runs `task` on the UI thread, from its message loop, and waits for it.
// Not on the UI thread itself.
nlohmann::json on_ui_thread(std::function<nlohmann::json()> task);

// Calls a handler of the Launcher's, noting a message loop run inside it:
// the runtime does not support re-entrancy, so a modal loop in a handler
// (a message box) is a fault the tests look for.
void deliver(const char* what, const std::function<void()>& call);

// Adds `entry` to the journal: in memory, and as one line of the file named
// by TIDEWICK_WEBVIEW2_STAND_IN_JOURNAL, which outlives the process.
void note(nlohmann::json entry);
const nlohmann::json& journal();

std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the runtime's strings are.
LPWSTR co_string(const std::wstring& text);

}  // namespace webview2_stand_in
