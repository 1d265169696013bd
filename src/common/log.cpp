/*
 * Stamps each message with the time and passes it to one process-wide sink, which by default
 * writes a UTC line to standard error. Both error and info go through write, which holds the
 * sink's mutex for the whole call, so sinks run one at a time. format_line escapes control
 * characters in the part and the message, so one record stays one line.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tidewick::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink sink = standard_error_sink();
  return sink;
}

void write(Level level, std::string_view part, std::string_view message) {
  const Record record{std::chrono::system_clock::now(), level, part, message};
  std::lock_guard lock(sink_mutex());
  // An empty sink drops the record. The mutex is held here and is not recursive, so a sink must
  // not log or call set_sink itself.
  if (current_sink()) current_sink()(record);
}

void append_escaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as negative chars they would test
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // High half first: byte 0x1b comes out as \x1b.
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    } else {
      line += c;
    }
  }
}

}  // namespace

void error(std::string_view part, std::string_view message) { write(Level::kError, part, message); }

void info(std::string_view part, std::string_view message) { write(Level::kInfo, part, message); }

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  // The old sink goes back to the caller, who can restore it later.
  return std::exchange(current_sink(), std::move(sink));
}

Sink standard_error_sink() {
  return [](const Record& record) {
    const std::string line = format_line(record);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Where standard error is not a terminal, Windows's C runtime buffers it.
    std::fflush(stderr);
  };
}

std::string format_line(const Record& record) {
  namespace chrono = std::chrono;
  const auto since_epoch = record.time.time_since_epoch();
  // Rounding down keeps the remainder within 0 to 999 even before 1970: -1 ms gives second -1 and
  // 999 ms.
  const auto whole_seconds = chrono::floor<chrono::seconds>(since_epoch);
  const auto millis = chrono::duration_cast<chrono::milliseconds>(since_epoch - whole_seconds);
  const auto day = chrono::floor<chrono::days>(whole_seconds);
  const chrono::year_month_day date{chrono::sys_days(day)};
  const chrono::hh_mm_ss<chrono::seconds> time_of_day{whole_seconds - day};

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time_of_day.hours().count()),
                static_cast<int>(time_of_day.minutes().count()),
                static_cast<int>(time_of_day.seconds().count()), static_cast<int>(millis.count()));
  std::string line = stamp;
  line += record.level == Level::kError ? "ERROR " : "INFO ";
  append_escaped(line, record.part);
  line += ": ";
  append_escaped(line, record.message);
  line += '\n';
  return line;
}

}  // namespace tidewick::log
