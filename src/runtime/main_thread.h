// Which thread is the main thread: the one that runs the event loop and the
// only one that may touch the window, the page and what the comments call
// "main thread only". Other threads hand work over with
// AppHandle::run_on_main.
#pragma once

namespace tidewick::runtime {

// The calling thread is the main thread from now on. Start-up calls it on the
// thread that then runs the event loop; tests call it for the thread that
// plays that part.
void bind_main_thread();

bool on_main_thread();

// Ends the program with the caller's location when called on any other
// thread than the main one: a thread mix-up is a programming error, caught
// where it happens rather than as a rare crash later. Checked in development
// and test builds; a no-op in release builds. (The caller's place comes from
// the compiler's builtins: std::source_location is missing from some of the
// standard libraries this builds with.)
void assert_main_thread(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                        const char* function = __builtin_FUNCTION());

}  // namespace tidewick::runtime
