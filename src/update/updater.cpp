#include "update/updater.h"

#include <compare>

#include "common/log.h"
#include "config/build_settings.h"
#include "diagnostics/file_log.h"
#include "http/http_request.h"
#include "ports/executable_dir.h"
#include "ports/https_client.h"
#include "ports/installer.h"
#include "ports/log_file.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/platform_key.h"
#include "update/refused_versions.h"
#include "update/release_comment.h"
#include "update/semver.h"
#include "update/verified_download.h"

namespace tidewick::update {
namespace {

// What a manifest offers this build: its entry for the platform (required even
// when the release is not newer), and an update only when strictly newer and
// not a release that was taken back.
Result<std::optional<UpdateInfo>> offer(std::string_view body, const Semver& current,
                                        const UpdateSettings& settings) {
  auto manifest = parse_manifest(body);
  if (!manifest) return Error{manifest.error()};
  auto entry = find_platform_entry(*manifest, settings.platform_keys);
  if (!entry) return Error{entry.error()};
  if (compare(manifest->version, current) != std::strong_ordering::greater) {
    return std::optional<UpdateInfo>();
  }
  if (!settings.refused_versions.empty() &&
      read_refused_versions(settings.refused_versions).refuses(manifest->version)) {
    log::info("update", "check: " + manifest->version.to_string() +
                            " did not start here before and is not installed again");
    return std::optional<UpdateInfo>();
  }
  return std::optional<UpdateInfo>(UpdateInfo{manifest->version.to_string(), std::move(entry->url),
                                              std::move(entry->signature)});
}

}  // namespace

UpdateSettings build_update_settings() {
  auto dir = platform::executable_dir();
  auto refused = diagnostics::state_file_path(kRefusedVersionsFile);
  return {std::string(build::kUpdateEndpoint),
          std::string(build::kUpdatePubkey),
          std::string(build::kVersion),
          platform_keys(),
          dir ? *dir : std::string(),
          platform::package_format().installer_restarts,
          refused ? *refused : std::filesystem::path()};
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdateSettings& settings) {
  auto current = parse_semver(settings.current_version);
  if (!current) return Error{"the running " + current.error()};

  platform::HttpRequest request;
  request.url = settings.endpoint;
  request.headers = {"Accept: application/json"};
  request.https_only = true;
  request.max_response_bytes = kMaxManifestBytes;
  auto response = http::http_request(request);
  if (!response) return Error{response.error()};
  if (response->status == 204) return std::optional<UpdateInfo>();
  if (response->status < 200 || response->status > 299) {
    return Error{"the update server answered HTTP " + std::to_string(response->status)};
  }
  return offer(response->body, *current, settings);
}

Status download_and_install(const UpdateSettings& settings, const UpdateInfo& update) {
  if (settings.install_dir.empty()) return Error{"the install folder is unknown"};
  auto key = minisign::parse_public_key_base64(settings.pubkey_base64);
  if (!key) return Error{key.error()};
  auto signature = minisign::parse_signature_base64(update.signature);
  if (!signature) return Error{signature.error()};
  // An older release, signed and genuine, must not pass for the newer one the
  // manifest offers, nor a release for another system for this one's.
  auto comment =
      check_release_comment(signature->trusted_comment, update.version, settings.platform_keys);
  if (!comment) return Error{comment.error()};
  if (*comment == CommentCheck::kNotProductForm) {
    log::error("update", "the release's signature names no version (\"" +
                             signature->trusted_comment +
                             "\"); accepted as signed before releases named one");
  }

  const std::string folder = platform::package_folder(settings.install_dir);
  auto package = download_verified(update.url, *key, *signature, folder);
  if (!package) return Error{package.error()};
  return (*package)->install(settings.install_dir, update.version);
}

Status start_new_instance(const UpdateSettings& settings) {
  return platform::start_launcher(settings.install_dir);
}

}  // namespace tidewick::update
