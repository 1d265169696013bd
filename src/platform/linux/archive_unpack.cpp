// Unpacking a release archive with libarchive: each entry admitted (a plain
// name inside the folder, no device, no link leading out), the whole release
// checked against the cap and the disk's free space before anything is
// written, then exactly what was checked unpacked. The Linux install
// (archive_install.cpp) unpacks through here.
#include "platform/linux/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "platform/linux/archive_install.h"
#include "update/install_steps.h"
#include "update/release_admission.h"

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

// The space on disk that the release being installed on this thread needs,
// once its archive has been read; 0 before.
thread_local std::uint64_t t_release_bytes = 0;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return what + ": " + (text ? text : "unknown archive error");
}

}  // namespace

Result<bool> admit_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  if (!raw_name) return Error{"an archive entry has no readable name"};
  const std::string name = raw_name;
  auto parts = update::inside_components(name);
  if (!parts) return Error{"archive entry \"" + name + "\": " + parts.error()};
  const auto type = archive_entry_filetype(entry);
  if (parts->empty()) {
    if (type == AE_IFDIR) return false;
    return Error{"archive entry \"" + name + "\" has no name inside the folder"};
  }
  archive_entry_set_pathname(entry, update::join_components(*parts).c_str());

  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto target = update::inside_components(hardlink);
    if (!target || target->empty()) {
      return Error{"archive entry \"" + name + "\" links to a file outside the folder"};
    }
    archive_entry_set_hardlink(entry, update::join_components(*target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !update::link_stays_inside(*parts, target)) {
      return Error{"archive entry \"" + name + "\" links outside the folder"};
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return Error{"archive entry \"" + name + "\" is a device, pipe or socket"};
  }
  // The modes are the Launcher's to decide: no set-id bits, and the owner may
  // change every folder and file, so that a later update can replace them and
  // remove what it unpacked, whatever the release's maker had.
  mode_t perm = archive_entry_perm(entry) & 0777;
  if (type == AE_IFDIR) {
    perm |= S_IRWXU;
  } else if (type == AE_IFREG) {
    perm |= S_IRUSR | S_IWUSR;
  }
  archive_entry_set_perm(entry, perm);
  return true;
}

namespace {

bool disk_is_full(archive* a) {
  return update::disk_is_full({archive_errno(a), std::generic_category()});
}

// Where the release is unpacked, for a failure's text: the folder and the
// space the release needs there.
struct Space {
  std::string folder;
  std::uint64_t needed = 0;
};

// A failed write, and whether the disk ran full. What was free before is not
// said: it was enough, and a quota or another program took it since.
std::string write_error(archive* out, const std::string& what, const Space& space) {
  if (disk_is_full(out)) return update::disk_full_error(what, space.folder, space.needed);
  return archive_error(out, what);
}

Status copy_data(archive* in, archive* out, const std::string& name, const Space& space) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r != ARCHIVE_OK) return Error{archive_error(in, "cannot read \"" + name + "\"")};
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return Error{write_error(out, "cannot write \"" + name + "\"", space)};
    }
  }
}

// The archive read from its start: gzip-compressed tar, and nothing else.
Result<std::unique_ptr<archive, ReadDeleter>> open_release(int archive_fd) {
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return Error{os_error("cannot read the release")};
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return Error{"cannot start unpacking"};
  // Only what releases are made of; a warning here means an outside program
  // would do the decompression.
  if (archive_read_support_filter_gzip(in.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(in.get()) != ARCHIVE_OK) {
    return Error{archive_error(in.get(), "cannot read gzip-compressed tar archives")};
  }
  if (archive_read_open_fd(in.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) {
    return Error{archive_error(in.get(), "the release is not a readable archive")};
  }
  return in;
}

// The next entry the release may unpack, admitted, with what it is; nullopt
// at the archive's end.
Result<std::optional<update::ReleaseEntry>> next_entry(archive* in, archive_entry** entry) {
  while (true) {
    const int r = archive_read_next_header(in, entry);
    if (r == ARCHIVE_EOF) return std::optional<update::ReleaseEntry>();
    if (r != ARCHIVE_OK) return Error{archive_error(in, "the release archive is damaged")};
    auto admitted = admit_entry(*entry);
    if (!admitted) return Error{admitted.error()};
    if (!*admitted) continue;
    update::ReleaseEntry planned;
    planned.path = archive_entry_pathname(*entry);
    const la_int64_t size = archive_entry_size_is_set(*entry) ? archive_entry_size(*entry) : 0;
    planned.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (const char* hardlink = archive_entry_hardlink(*entry)) {
      planned.kind = update::ReleaseEntry::Kind::kHardLink;
      planned.target = hardlink;
    } else if (archive_entry_filetype(*entry) == AE_IFLNK) {
      planned.kind = update::ReleaseEntry::Kind::kSymlink;
      planned.target = archive_entry_symlink(*entry);
    } else if (archive_entry_filetype(*entry) == AE_IFDIR) {
      planned.kind = update::ReleaseEntry::Kind::kFolder;
    }
    return std::optional<update::ReleaseEntry>(std::move(planned));
  }
}

bool same_entry(const update::ReleaseEntry& a, const update::ReleaseEntry& b) {
  return a.path == b.path && a.kind == b.kind && a.target == b.target && a.size == b.size;
}

// The folder a failure names: not the install's own scratch folder in it
// (".tidewick-update-XXXXXX/new") or beside it (".<folder>.new-XXXXXX").
std::string shown_folder(const std::string& dir) {
  const auto scratch = [](const fs::path& name) {
    const std::string text = name.string();
    return text.starts_with(".tidewick-update-") ||
           (text.starts_with(".") && text.find(".new-") != std::string::npos);
  };
  fs::path path = fs::absolute(dir).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  if (path.filename() == "new" && scratch(path.parent_path().filename())) {
    path = path.parent_path();
  }
  if (scratch(path.filename())) path = path.parent_path();
  return path.string();
}

// Reads the release's entries alone into `plan`, writing nothing: the space
// the release needs, or why it is refused.
Result<std::uint64_t> read_plan(int archive_fd, update::ReleasePlan& plan) {
  auto in = open_release(archive_fd);
  if (!in) return Error{in.error()};
  archive_entry* entry = nullptr;
  while (true) {
    auto next = next_entry(in->get(), &entry);
    if (!next) return Error{next.error()};
    if (!*next) break;
    if (auto added = plan.add(std::move(**next)); !added) return Error{added.error()};
    // Only the headers: the data is passed over, not written.
    if (archive_read_data_skip(in->get()) != ARCHIVE_OK) {
      return Error{archive_error(in->get(), "the release archive is damaged")};
    }
  }
  return plan.finish();
}

// Unpacks into the current folder, which must be `target_dir`. The archive is
// read twice: first its entries alone, which must make a release that stays
// inside its folder and fits on the disk, then to unpack exactly those.
Status extract_here(int archive_fd, const std::string& target_dir, Space& space) {
  update::ReleasePlan plan;
  auto needed = read_plan(archive_fd, plan);
  if (!needed) return Error{needed.error()};
  const auto& planned = plan.entries();
  space.folder = shown_folder(target_dir);
  space.needed = *needed;
  struct statvfs disk {};
  if (::statvfs(".", &disk) != 0) {
    return Error{os_error("cannot read the free space in " + space.folder)};
  }
  const std::uint64_t available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  if (auto fits = update::check_free_space(space.folder, space.needed, available); !fits) {
    log::error("update", fits.error());
    return fits;
  }

  auto in = open_release(archive_fd);
  if (!in) return Error{in.error()};
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!out) return Error{"cannot start unpacking"};
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  std::size_t index = 0;
  while (true) {
    archive_entry* entry = nullptr;
    auto next = next_entry(in->get(), &entry);
    if (!next) return Error{next.error()};
    if (!*next) break;
    // What was checked is what is unpacked.
    if (index == planned.size() || !same_entry(**next, planned[index])) {
      return Error{"the release archive changed while it was unpacked"};
    }
    ++index;
    const std::string& name = (*next)->path;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return Error{write_error(out.get(), "cannot unpack \"" + name + "\"", space)};
    }
    if (auto copied = copy_data(in->get(), out.get(), name, space); !copied) return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return Error{write_error(out.get(), "cannot finish \"" + name + "\"", space)};
    }
  }
  if (index != planned.size()) return Error{"the release archive changed while it was unpacked"};
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return Error{write_error(out.get(), "cannot finish unpacking", space)};
  }
  return ok_status();
}

// The programs every Linux release holds: the Launcher, the Engine and the

}  // namespace

std::uint64_t release_bytes() { return t_release_bytes; }
void set_release_bytes(std::uint64_t bytes) { t_release_bytes = bytes; }

std::string os_error(const std::string& what) {
  return update::system_error_text(what, {errno, std::generic_category()}, t_release_bytes);
}

Result<std::uint64_t> space_needed(int archive_fd) {
  update::ReleasePlan plan;
  return read_plan(archive_fd, plan);
}

Status extract_archive(int archive_fd, const std::string& target_dir) {
  // Unpacking resolves names against the current folder. This thread gets a
  // current folder of its own so that the rest of the Launcher never sees it
  // change.
  Status result = ok_status();
  Space space;
  std::thread([&] {
    if (::unshare(CLONE_FS) != 0) {
      result = Error{os_error("cannot unpack the release")};
      return;
    }
    if (::chdir(target_dir.c_str()) != 0) {
      result = Error{os_error("cannot enter " + target_dir)};
      return;
    }
    result = extract_here(archive_fd, target_dir, space);
  }).join();
  // What a full disk during the placement that follows says it needs.
  t_release_bytes = space.needed;
  return result;
}

}  // namespace tidewick::platform
