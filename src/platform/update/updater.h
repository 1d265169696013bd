// The self-update facility: find a newer signed release, verify it, install it
// in place of the running one, and start the new version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

struct UpdateSettings {
  std::string endpoint;        // HTTPS address of the manifest
  std::string pubkey_base64;   // base64 of the minisign public key file
  std::string current_version;
  std::vector<std::string> platform_keys;  // looked up in this order
  std::string install_dir;     // the folder that an update replaces
};

// The settings this build was made with; the install folder is the running
// executable's folder.
UpdateSettings build_update_settings();

struct UpdateInfo {
  std::string version;
  std::string url;
  std::string signature;
};

// Nothing when no newer release exists.
Result<std::optional<UpdateInfo>> check_for_update(const UpdateSettings& settings);

// Downloads, verifies and installs `update`. Nothing is installed unless the
// signature verifies.
Status download_and_install(const UpdateSettings& settings, const UpdateInfo& update);

// Starts a new copy of the Launcher from the install folder; the caller then
// exits.
Status start_new_instance(const UpdateSettings& settings);

}  // namespace tidewick::update
