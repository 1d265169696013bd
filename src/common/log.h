// The diagnostic log. Each record carries its level, the part of the Launcher
// it comes from and its message; the installed sink writes it. By default that
// is standard error, where a desktop session's journal picks it up; main()
// adds the log file (diagnostics/file_log.h).
// Never pass a session token, an authorization code, a verifier, the
// account's e-mail or any other profile field here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tidewick::log {

enum class Level { kError, kInfo };

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view part;  // "engine", "sign-in", "update", …
  std::string_view message;
};

using Sink = std::function<void(const Record& record)>;

// Every record names the part of the Launcher it comes from as `part`, not
// inside its message.
// Failures: what went wrong, for a support request.
void error(std::string_view part, std::string_view message);
// Events a support request needs to see what happened before a failure.
void info(std::string_view part, std::string_view message);

// Replaces the sink (tests capture records with it); returns the previous one.
// A sink is called under the log's lock, one record at a time, and must not log.
Sink set_sink(Sink sink);

// The sink that writes each record's line to standard error.
Sink standard_error_sink();

// One record as one line, with its line feed:
//   2026-05-04T09:03:07.042Z ERROR engine: the message
// The time is UTC with milliseconds. Line breaks and other control characters
// in the part or the message are written as escapes (\n, \r, \t, \xHH), so a
// record is always one line.
std::string format_line(const Record& record);

}  // namespace tidewick::log
