#include "common/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tidewick::log {
namespace {

using namespace std::chrono;

TEST(LogLine, HoldsTheUtcTimeInMillisecondsTheLevelThePartAndTheMessage) {
  // 2026-05-04T09:03:07.042Z
  const auto time =
      sys_days(year(2026) / 5 / 4) + hours(9) + minutes(3) + seconds(7) + milliseconds(42);
  struct Case {
    const char* name;
    Record record;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"an error",
       {time, Level::kError, "engine", "엔진 sidecar 기동 실패: no such file"},
       "2026-05-04T09:03:07.042Z ERROR engine: 엔진 sidecar 기동 실패: no such file\n"},
      {"an event",
       {time, Level::kInfo, "update", "check: 0.1.2 is the newest"},
       "2026-05-04T09:03:07.042Z INFO update: check: 0.1.2 is the newest\n"},
      {"line breaks stay inside the line",
       {time, Level::kError, "sign-in", "failed: one\r\ntwo\tthree"},
       "2026-05-04T09:03:07.042Z ERROR sign-in: failed: one\\r\\ntwo\\tthree\n"},
      {"other control characters are escaped",
       {time, Level::kInfo, "pa\nrt", std::string_view("nul\0bell\a del\x7f", 14)},
       "2026-05-04T09:03:07.042Z INFO pa\\nrt: nul\\x00bell\\x07 del\\x7f\n"},
      {"the epoch, and an empty message",
       {system_clock::time_point{}, Level::kInfo, "start", ""},
       "1970-01-01T00:00:00.000Z INFO start: \n"},
      {"the last millisecond of a leap day",
       {sys_days(year(2028) / 2 / 29) + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
        Level::kError, "x", "y"},
       "2028-02-29T23:59:59.999Z ERROR x: y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_line(c.record), c.line);
  }
}

}  // namespace
}  // namespace tidewick::log
