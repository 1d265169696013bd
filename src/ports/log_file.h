// The diagnostic log's file, which a user can send with a support request:
// one line per record, readable by its user alone, rotated at about 1 MiB
// with the two files before it kept (launcher.log.1, then launcher.log.2).
// Several Launchers may write to it at once: each line is appended whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tidewick::platform {

inline constexpr std::uintmax_t kLogRotateBytes = 1024 * 1024;
inline constexpr int kLogKeptFiles = 2;

class LogFile {
 public:
  explicit LogFile(std::filesystem::path path, std::uintmax_t rotate_at = kLogRotateBytes);

  // Appends `line` (one whole line, with its line feed) in one write. When
  // the file already holds `rotate_at` bytes or would pass them, it becomes
  // launcher.log.1 first (and that one launcher.log.2, replacing the oldest;
  // diagnostics::rotated_log_path names them).
  // Creates the file and its folder, for the user alone, when missing. Other
  // Launchers' appends and rotations wait for this one. Fails with the
  // system's text; never throws. Any thread.
  Status append(std::string_view line);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t rotate_at_;
};

// Where this system keeps the Launcher's log: on Windows
// %LOCALAPPDATA%\tidewick\logs\launcher.log, on Linux
// $XDG_STATE_HOME/tidewick/launcher.log (~/.local/state when it is not set).
// Fails where no such folder is known.
Result<std::filesystem::path> default_log_path();

}  // namespace tidewick::platform
