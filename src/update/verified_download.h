// Fetching a release package: streamed into a temporary package file; once the
// download has ended, the digest is taken from that file as it stands (nothing
// else can change it until it is installed), not from the bytes as they
// streamed in, and checked against the minisign signature. The legacy form is
// checked over the whole file instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "ports/installer.h"
#include "update/minisign.h"

namespace tidewick::update {

// Larger packages are refused while they download.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

// Downloads `url` (HTTPS only) into a temporary package file in `folder` and
// verifies it with `key`; a package larger than `max_bytes` is refused while
// it downloads. Blocks. On any failure nothing stays behind; on success the
// package is ready to install.
Result<std::unique_ptr<platform::DownloadedPackage>> download_verified(
    const std::string& url, const minisign::PublicKey& key, const minisign::Signature& signature,
    const std::string& folder, std::uint64_t max_bytes = kMaxPackageBytes);

}  // namespace tidewick::update
