#include "platform/linux/release_archive.h"

#include <archive.h>
#include <sys/sysmacros.h>

namespace tidewick::testing {

namespace {

// Writes `entries` as given, hostile names included, into the archive `a`.
void write_entries(archive* a, const std::vector<ArchiveEntry>& entries) {
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.hardlink) {
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    } else if (e.type == AE_IFCHR) {
      archive_entry_set_rdev(entry, makedev(1, 3));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hardlink)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
}

// `bytes` as one gzip member; members one after another make one stream.
std::string gzip_member(const std::string& bytes) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  std::string out(bytes.size() + 4096, '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace

std::string make_archive(const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  std::string bytes(1 << 20, '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, bytes.data(), bytes.size(), &used);
  write_entries(a, entries);
  archive_write_close(a);
  archive_write_free(a);
  bytes.resize(used);
  return bytes;
}

// The tar stream up to the file's header, then its zeros (and the archive's
// end, zeros too) as one compressed piece repeated.
std::string make_bomb(const std::vector<ArchiveEntry>& entries, std::uint64_t zeros) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_per_block(a, 0);  // each header reaches memory at once
  std::string head(1 << 20, '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, head.data(), head.size(), &used);
  write_entries(a, entries);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "zeros");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(zeros));
  archive_write_header(a, entry);
  archive_entry_free(entry);
  const std::size_t header_end = used;
  archive_write_free(a);  // its zeros overflow the buffer: only the headers are kept
  head.resize(header_end);

  // The data, padded to a whole block, and the two empty blocks that end it.
  std::uint64_t left = (zeros + 511) / 512 * 512 + 1024;
  const std::string piece = gzip_member(std::string(16 << 20, '\0'));
  std::string bomb = gzip_member(head);
  for (; left >= (16 << 20); left -= 16 << 20) bomb += piece;
  return bomb + gzip_member(std::string(left, '\0'));
}

}  // namespace tidewick::testing
