/*
 * Streams a release into an unlinked temporary file and hands it over only once its signature has
 * verified. The signature's form picks the route: a prehashed one is checked against a digest
 * built up piece by piece during the download, any other against the whole file, mapped
 * afterwards. A VerifiedPackage owns the descriptor from just after its creation, so a later
 * failure closes it and the file vanishes.
 */
#include "platform/update/verified_download.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/https_client.h"

namespace tidewick::update {
namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A write may take only part of the bytes: with 10 given and 4 taken, the loop goes on with the
// last 6. An interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The legacy form signs the whole file: it is mapped rather than read, so
// memory holds only what the kernel pages in.
Status verify_mapped(int fd, std::uint64_t size, const minisign::PublicKey& key,
                     const minisign::Signature& signature) {
  // mmap rejects a length of zero, so an empty file is verified as empty bytes.
  if (size == 0) return minisign::verify(key, signature, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return Error{os_error("cannot read the downloaded release")};
  ::madvise(mapped, size, MADV_SEQUENTIAL);
  auto verified =
      minisign::verify(key, signature, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return verified;
}

}  // namespace

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

VerifiedPackage::~VerifiedPackage() {
  if (fd_ >= 0) ::close(fd_);
}

Result<VerifiedPackage> download_verified(const std::string& url, const minisign::PublicKey& key,
                                          const minisign::Signature& signature,
                                          const std::string& folder) {
  // Comes first so that a signature refused here costs no download.
  if (auto signer = minisign::check_signer(key, signature); !signer) return Error{signer.error()};

  std::string name = folder + "/.tidewick-download-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error{os_error("cannot create a file in " + folder)};
  // Unnamed from the start: whatever happens next, no file is left behind.
  ::unlink(name.c_str());
  VerifiedPackage package(fd);

  const bool prehashed = signature.form == minisign::Form::kPrehashed;
  minisign::Hasher hasher;
  std::uint64_t size = 0;
  std::string refusal;
  platform::HttpRequest request;
  request.url = url;
  request.https_only = true;
  request.timeout_seconds = 30 * 60;
  auto status = platform::http_download(request, [&](std::string_view piece) {
    // Tested before writing: exactly 2147483648 bytes pass, one more stops the transfer.
    if (size + piece.size() > kMaxPackageBytes) {
      refusal = "the release is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
      return false;
    }
    if (!write_all(fd, piece)) {
      refusal = os_error("cannot store the release");
      return false;
    }
    if (prehashed) hasher.update(piece);
    size += piece.size();
    return true;
  });
  // The callback's own reason goes before whatever status the stopped transfer gives.
  if (!refusal.empty()) return Error{refusal};
  if (!status) return Error{status.error()};
  if (*status < 200 || *status > 299) {
    return Error{"the release download answered HTTP " + std::to_string(*status)};
  }

  auto verified = prehashed ? minisign::verify_digest(key, signature, hasher.finish())
                            : verify_mapped(fd, size, key, signature);
  if (!verified) return Error{verified.error()};
  return package;
}

}  // namespace tidewick::update
