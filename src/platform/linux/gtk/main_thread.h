// Hands work to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace tidewick::gtk {

// Queues `task` to run on the main loop's thread, after the tasks queued
// before it; never runs it right away, even when called on that thread.
void post_to_main(std::function<void()> task);

}  // namespace tidewick::gtk
