// The self-update: find a newer signed release, verify it, install it
// in place of the running one, and start the new version.
//
// Every call blocks (network, disk) and so belongs on the worker pool, never
// on the main thread. Calls may overlap: installs are taken one at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

struct UpdateSettings {
  std::string endpoint;       // HTTPS address of the manifest
  std::string pubkey_base64;  // base64 of the minisign public key file
  std::string current_version;
  std::vector<std::string> platform_keys;  // looked up in this order
  std::string install_dir;                 // the folder that an update replaces
  bool installer_restarts = false;         // the installer starts the new version itself
  // The record of versions taken back because they did not start
  // (update/refused_versions.h), read at each check; empty: none is refused.
  std::filesystem::path refused_versions;
};

// The settings this build was made with; the install folder is the running
// executable's folder. Take them once at start-up: after an install the
// running executable's own path no longer names the install folder.
UpdateSettings build_update_settings();

struct UpdateInfo {
  std::string version;  // as the manifest gives it, without leading "v"s
  std::string url;
  std::string signature;
};

// Nothing when no newer release exists (or the server answers 204), or when
// the newer release is one that was taken back because it did not start. Fails on
// a non-HTTPS endpoint before sending anything, on any status outside 2xx, on
// a manifest that does not parse, and when the manifest has no entry for any
// of the platform keys, whether or not its version is newer.
Result<std::optional<UpdateInfo>> check_for_update(const UpdateSettings& settings);

// Downloads, verifies and installs `update`. Nothing is installed unless the
// signature verifies, and a failure leaves no file behind.
Status download_and_install(const UpdateSettings& settings, const UpdateInfo& update);

// Starts a new copy of the Launcher from the install folder; the caller then
// exits.
Status start_new_instance(const UpdateSettings& settings);

}  // namespace tidewick::update
