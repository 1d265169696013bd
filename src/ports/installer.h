// The installer hand-off: how a release that was downloaded and verified
// takes the running Launcher's place. The one step of an update that differs
// between operating systems; choosing, fetching and checking the release is
// portable (update/).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::platform {

// The kind of package this system's releases come in: a manifest's entry for
// this build is keyed "<os>-<arch>-<kind>", or "<os>-<arch>".
struct PackageFormat {
  std::string_view os;    // "linux"
  std::string_view kind;  // "targz"; empty when the install does not say
  // Whether the installer replaces the Launcher and starts it again on its
  // own (Windows): the Launcher then ends as soon as it has handed over.
  bool installer_restarts = false;
};
PackageFormat package_format();

// A release package on its way in: a temporary file that is gone with this
// object (Linux: it has no lasting name; Windows: it is deleted unless an
// installer was started from it). Used by one thread at a time.
class DownloadedPackage {
 public:
  virtual ~DownloadedPackage() = default;

  // Adds bytes at the end.
  virtual Status append(std::string_view bytes) = 0;

  // All bytes written, for checking the signature of the whole file. The
  // first call ends the download (no append after it): from then on nothing
  // but this object can change the file, until install has started it.
  // Valid until the object goes.
  virtual Result<std::string_view> contents() = 0;

  // Installs this package, whose signature has verified, as release
  // `version` in place of the Launcher in `install_dir`. On failure the
  // install folder is left as it was and nothing new is left beside it.
  // Either way the earlier release is kept until the new one has shown that
  // it starts (update/release_trial.h), and put back when it does not.
  // Linux, in one of two ways by the install folder: a folder the installer
  // made is unpacked anew beside itself and swapped with it in one rename (or,
  // where that cannot be done, has its files replaced one by one and what the
  // new release lacks removed); any other folder (an unpacked archive, programs
  // copied by hand) has only the release's own files replaced, one rename
  // each, and keeps everything else. Either way the call returns and the
  // caller restarts the Launcher (start_launcher), which hands the trial to
  // its watcher. Windows: the installer is started in passive mode, asked to
  // install into `install_dir`, and followed by a waiter that starts the
  // Launcher when done; the caller then ends at once.
  virtual Status install(const std::string& install_dir, const std::string& version) = 0;
};

// Where the package for an update of the install in `install_dir` is
// downloaded. Linux: beside the install folder, on the file system it is
// unpacked to, or in it when its parent cannot be written. Windows: the
// temporary folder, where the installer runs from (the install folder's
// parent may not be writable, as C:\ is not).
std::string package_folder(const std::string& install_dir);

// A new, empty package file in `folder` (package_folder's).
Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder);

// Whether an install into a Launcher's folder runs in this process right now.
// Linux: the release being unpacked and put in place. Windows: never, the
// installer does that in a process of its own.
bool install_running();

// Waits until no install runs in this process, at most `at_most`: an install
// ends, or is taken back, in a moment. False when one still runs.
bool wait_for_installs(std::chrono::milliseconds at_most);

// Starts the Launcher installed in `install_dir` as a new, independent
// process that outlives this one; the caller then exits. Linux: after an
// install by this process, the new release's first start is watched by a
// process of this (the earlier) release, which takes the release back when
// it does not start.
Status start_launcher(const std::string& install_dir);

}  // namespace tidewick::platform
