// Which thread is the main thread: the one that runs the event loop and the
// only one that may touch the window, the page and what the comments call
// "main thread only". Other threads hand work over with
// AppHandle::run_on_main.
#pragma once

#include <source_location>

namespace tidewick::runtime {

// The calling thread is the main thread from now on. Start-up calls it on the
// thread that then runs the event loop; tests call it for the thread that
// plays that part.
void bind_main_thread();

bool on_main_thread();

// Ends the program with the caller's location when called on any other
// thread than the main one: a thread mix-up is a programming error, caught
// where it happens rather than as a rare crash later. Checked in development
// and test builds; a no-op in release builds.
void assert_main_thread(std::source_location where = std::source_location::current());

}  // namespace tidewick::runtime
