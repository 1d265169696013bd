#include "diagnostics/file_log.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "ports/log_file.h"

namespace tidewick::diagnostics {

std::filesystem::path rotated_log_path(const std::filesystem::path& path, int generation) {
  std::filesystem::path rotated = path;
  // Appended piece by piece: GCC 12 at -O3 takes "." + std::string for an
  // overlapping copy (-Wrestrict).
  rotated += ".";
  rotated += std::to_string(generation);
  return rotated;
}

log::Sink start_file_log(std::filesystem::path path) {
  auto file = std::make_shared<platform::LogFile>(std::move(path));
  auto told = std::make_shared<std::atomic<bool>>(false);
  return log::set_sink(
      [file, told, to_stderr = log::standard_error_sink()](const log::Record& record) {
        to_stderr(record);
        const Status written = file->append(log::format_line(record));
        // Said once, where the journal still takes it; the log must not log.
        if (!written && !told->exchange(true)) {
          to_stderr({record.time, log::Level::kError, "log",
                     "the log file cannot be written: " + written.error()});
        }
      });
}

Result<std::filesystem::path> state_file_path(std::string_view name) {
  auto log = platform::default_log_path();
  if (!log) return Error{log.error()};
  return log->parent_path() / std::filesystem::path(std::string(name));
}

}  // namespace tidewick::diagnostics
