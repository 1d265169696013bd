// Self-update figures: how fast a release's prehashed signature verifies, and
// how much memory a download-and-verify (and a whole install) takes for a
// large release, served by the local HTTPS test server.
//
//   update_bench [MEGABYTES]   (default 200)
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_app.h"
#include "update/minisign.h"
#include "update/update_test_support.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace {

using namespace tidewick;
using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Starts a new peak-memory window; false where the kernel does not allow it.
bool reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` and prints its time and how far the peak resident memory rose above
// the resident memory before it.
template <typename Work>
bool measure_memory(const char* what, std::uint64_t bytes, Work work) {
  const bool fresh = reset_peak();
  const long before = status_kib("VmRSS:");
  const auto start = Clock::now();
  const Status result = work();
  const double secs = seconds_since(start);
  const long peak = status_kib("VmHWM:");
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().c_str());
    return false;
  }
  std::printf("%-40s %7.2f s  %7.1f MB/s  peak RSS growth %.1f MiB%s\n", what, secs,
              static_cast<double>(bytes) / 1e6 / secs, static_cast<double>(peak - before) / 1024.0,
              fresh ? "" : " (peak not reset: upper bound)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 200;
  if (sodium_init() < 0) return 1;

  // A release whose payload does not compress, so the archive is as large as asked.
  testing::TempDir dir;
  const std::string stage = dir.file("stage");
  testing::make_stand_in_install(stage, "9.0.0");
  {
    std::ofstream payload(stage + "/payload.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t i = 0; i < megabytes; ++i) {
      randombytes_buf(chunk.data(), chunk.size());
      payload.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const std::string www = dir.file("www");
  std::filesystem::create_directories(www + "/launcher");
  testing::UpdateServer server(www);
  const std::string archive = testing::make_release(stage, "9.0.0", testing::test_secret_key(),
                                                    server.url("/launcher"), www + "/launcher");
  std::filesystem::remove_all(stage);
  const std::uint64_t size = std::filesystem::file_size(archive);
  std::printf("release archive: %.1f MB\n", static_cast<double>(size) / 1e6);

  auto settings = update::build_update_settings();
  settings.endpoint = server.url("/launcher/latest.json");
  settings.current_version = "0.1.2";
  settings.install_dir = dir.file("app");
  testing::make_stand_in_install(settings.install_dir, "0.1.2");
  auto found = update::check_for_update(settings);
  if (!found || !*found) {
    std::fprintf(stderr, "check failed: %s\n", found ? "no update" : found.error().c_str());
    return 1;
  }
  const update::UpdateInfo info = **found;
  auto key = update::minisign::parse_public_key_base64(settings.pubkey_base64);
  auto signature = update::minisign::parse_signature_base64(info.signature);
  if (!key || !signature) return 1;

  // Memory first, while the process is small.
  bool ok = measure_memory("download and verify", size, [&]() -> Status {
    auto package = update::download_verified(info.url, *key, *signature, dir.path());
    if (!package) return Error{package.error()};
    return ok_status();
  });
  // The legacy form signs the file itself: it is verified over a mapping of
  // the file, whose pages count as resident while they are read.
  auto legacy = update::minisign::parse_signature(
      testing::minisign_sign(archive, testing::test_secret_key(), true));
  if (!legacy) return 1;
  ok = ok && measure_memory("download and verify (legacy form)", size, [&]() -> Status {
         auto package = update::download_verified(info.url, *key, *legacy, dir.path());
         if (!package) return Error{package.error()};
         return ok_status();
       });
  ok = ok && measure_memory("download, verify and install", size,
                            [&] { return update::download_and_install(settings, info); });

  // Verification alone, over the archive in the page cache, best of three.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  const std::string_view bytes(static_cast<const char*>(mapped), size);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    update::minisign::Hasher hasher;
    for (std::uint64_t at = 0; at < size; at += 64 * 1024)
      hasher.update(bytes.substr(at, 64 * 1024));
    ok = ok && update::minisign::verify_digest(*key, *signature, hasher.finish());
    best = std::min(best, seconds_since(start));
  }
  std::printf("%-40s %7.3f s  %7.1f MB/s\n", "verify (prehashed, 64 KiB pieces)", best,
              static_cast<double>(size) / 1e6 / best);
  ::munmap(mapped, size);
  ::close(fd);
  return ok ? 0 : 1;
}
