// The diagnostic log on disk: every record to standard error and to the log
// file, and the Launcher's other small files kept beside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/log.h"
#include "common/result.h"

namespace tidewick::diagnostics {

// Sends every record to standard error and to the file at `path`. A file that
// cannot be written (a full disk, a read-only folder) is said once on standard
// error and changes nothing else: the Launcher goes on as before. Returns the
// sink it replaced.
log::Sink start_file_log(std::filesystem::path path);

// `path` with ".1", ".2"… added: the older files the log file's rotation keeps.
std::filesystem::path rotated_log_path(const std::filesystem::path& path, int generation);

// A small file of the Launcher's own named `name` in the folder of the log
// (platform::default_log_path's), such as the record of releases taken back.
Result<std::filesystem::path> state_file_path(std::string_view name);

}  // namespace tidewick::diagnostics
