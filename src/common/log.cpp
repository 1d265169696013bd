#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace tidewick::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink sink = [](std::string_view message) {
    std::string line = "tidewick: error: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Where standard error is not a terminal, Windows's C runtime buffers it.
    std::fflush(stderr);
  };
  return sink;
}

}  // namespace

void error(std::string_view message) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) current_sink()(message);
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace tidewick::log
