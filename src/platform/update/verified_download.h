// Fetching a release package: streamed to an unnamed temporary file while its
// digest is taken, then checked against its minisign signature.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/update/minisign.h"

namespace tidewick::update {

// A package whose signature has verified: an open temporary file with no name,
// which disappears when closed.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(int fd) : fd_(fd) {}
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  ~VerifiedPackage();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Larger packages are refused while they download.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

// Downloads `url` (HTTPS only) into a temporary file in `folder` and verifies
// it with `key`. On any failure nothing stays behind.
Result<VerifiedPackage> download_verified(const std::string& url, const minisign::PublicKey& key,
                                          const minisign::Signature& signature,
                                          const std::string& folder);

}  // namespace tidewick::update
