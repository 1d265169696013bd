/*
 * Fills the update settings from build constants and the running executable's folder; the check,
 * install and restart calls each return an error without reading their arguments.
 */
#include "platform/update/updater.h"

#include "config/build_settings.h"
#include "platform/executable_dir.h"

namespace tidewick::update {

UpdateSettings build_update_settings() {
  auto dir = platform::executable_dir();
  // An unknown executable folder leaves install_dir empty rather than failing.
  return {std::string(build::kUpdateEndpoint), std::string(build::kUpdatePubkey),
          std::string(build::kVersion), {"linux-x86_64-tar", "linux-x86_64"}, dir ? *dir : std::string()};
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdateSettings&) { return Error{"not available"}; }

Status download_and_install(const UpdateSettings&, const UpdateInfo&) { return Error{"not available"}; }

Status start_new_instance(const UpdateSettings&) { return Error{"not available"}; }

}  // namespace tidewick::update
