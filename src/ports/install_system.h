// What an install into the Launcher's folder asks of the system beyond
// std::filesystem: exchanging two folders in one rename, making what was
// written reach the disk, the folder lock that one install at a time holds,
// unpacking the release, and the test builds' seam before each step that
// changes the disk. The install's procedure (update/install_procedure.h) is
// written against this; the Linux installer implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace tidewick::platform {

// A folder's lock, held until it is destroyed (however the process ends).
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};
using FolderLock = std::unique_ptr<FolderHold>;

// The text that a lock's failure starts with when another install (or a trial)
// holds the folder.
inline constexpr std::string_view kFolderBusy =
    "another tidewick Launcher is installing an update in ";

// Called from the thread that installs, one install at a time per folder (the
// lock sees to that across processes). A std::error_code return is empty on
// success and otherwise the system's error, which the procedure words.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  // Before each step that changes the disk, with the step's name: false fails
  // the step as the system would (an I/O error). Test builds end the process
  // here, or fail the step; otherwise true.
  virtual bool may_take(std::string_view step) = 0;

  // Exchanges the folders at `a` and `b` in one rename. An error that says the
  // file system cannot (see exchange_unsupported) leaves both as they were.
  virtual std::error_code exchange(const std::filesystem::path& a,
                                   const std::filesystem::path& b) = 0;

  // Makes the folder's entries (a rename, a new or removed name) reach the
  // disk; with `whole_file_system`, everything written on its file system.
  virtual std::error_code sync(const std::filesystem::path& dir, bool whole_file_system) = 0;

  // Writes `text` as the new file `path` (which must not exist), synced.
  virtual std::error_code write_new_file(const std::filesystem::path& path,
                                         std::string_view text) = 0;

  // The folder at `dir` locked, or why not: a text starting with kFolderBusy
  // when another install holds it.
  virtual Result<FolderLock> lock_folder(const std::filesystem::path& dir) = 0;

  // Whether this process may make and rename folders in `dir`.
  virtual bool can_write(const std::filesystem::path& dir) = 0;

  // Unpacks the release being installed into the existing, empty folder `into`;
  // a refused or damaged release, or a full disk, is an error in words.
  virtual Status unpack(const std::filesystem::path& into) = 0;

  // What the release being installed needs on disk, once its archive has been
  // read (0 before): what a full disk says the update needs.
  virtual std::uint64_t release_bytes() const = 0;
};

// Whether `error`, from InstallSystem::exchange, says that the file system
// cannot exchange two folders in one rename.
inline bool exchange_unsupported(std::error_code error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported;
}

}  // namespace tidewick::platform
