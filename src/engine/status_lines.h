// Which lines of the Engine's output are status lines.
#pragma once

#include <functional>
#include <string_view>

namespace tidewick::engine {

// Applies the status-line rules to one chunk of Engine output and calls
// `on_status` with each status line's JSON text, in order:
//  - a chunk that is not valid UTF-8 is dropped whole;
//  - the text is split at each line feed, one carriage return before it dropped;
//  - each line is trimmed of Unicode white space; blank lines are skipped;
//  - a line that parses as a JSON object whose "evt" is exactly "status" is a
//    status line; everything else is dropped.
void for_each_status_line(std::string_view chunk,
                          const std::function<void(std::string_view status_json)>& on_status);

}  // namespace tidewick::engine
