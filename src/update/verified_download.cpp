#include "update/verified_download.h"

#include <string_view>
#include <utility>

#include "ports/https_client.h"

namespace tidewick::update {

Result<std::unique_ptr<platform::DownloadedPackage>> download_verified(
    const std::string& url, const minisign::PublicKey& key, const minisign::Signature& signature,
    const std::string& folder, std::uint64_t max_bytes) {
  if (auto signer = minisign::check_signer(key, signature); !signer) return Error{signer.error()};

  auto package = platform::create_package_file(folder);
  if (!package) return Error{package.error()};

  std::uint64_t size = 0;
  std::string refusal;
  platform::HttpRequest request;
  request.url = url;
  request.https_only = true;
  request.timeout_seconds = 30 * 60;
  auto status = platform::http_download(request, [&](std::string_view piece) {
    if (size + piece.size() > max_bytes) {
      refusal = "the release is larger than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    if (auto stored = (*package)->append(piece); !stored) {
      refusal = stored.error();
      return false;
    }
    size += piece.size();
    return true;
  });
  if (!refusal.empty()) return Error{refusal};
  if (!status) return Error{status.error()};
  if (*status < 200 || *status > 299) {
    return Error{"the release download answered HTTP " + std::to_string(*status)};
  }

  // Checked from the file as it stands now, held against change until it is
  // installed, and not from the bytes as they streamed in.
  auto contents = (*package)->contents();
  if (!contents) return Error{contents.error()};
  Status verified = ok_status();
  if (signature.form == minisign::Form::kPrehashed) {
    minisign::Hasher hasher;
    hasher.update(*contents);
    verified = minisign::verify_digest(key, signature, hasher.finish());
  } else {
    // The legacy form signs the whole file.
    verified = minisign::verify(key, signature, *contents);
  }
  if (!verified) return Error{verified.error()};
  return std::move(*package);
}

}  // namespace tidewick::update
