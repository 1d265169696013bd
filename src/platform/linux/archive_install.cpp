#include "platform/linux/archive_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/linux/posix_process.h"
#include "update/install_journal.h"
#include "update/release_admission.h"

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

// The space on disk that the release being installed on this thread needs,
// once its archive has been read; 0 before.
thread_local std::uint64_t t_release_bytes = 0;

// A full disk says so, and what the update needs, in the failure and the log.
std::string disk_full_error(const std::string& what, const std::string& folder,
                            std::uint64_t needed) {
  std::string text = what + ": " + update::disk_full_text(folder, needed);
  log::error("update", text);
  return text;
}

std::string os_error(const std::string& what) {
  if (errno == ENOSPC || errno == EDQUOT) return disk_full_error(what, "", t_release_bytes);
  return what + ": " + std::strerror(errno);
}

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

bool disk_is_full(archive* a) { return archive_errno(a) == ENOSPC || archive_errno(a) == EDQUOT; }

// Where the release is unpacked, for a failure's text: the folder and the
// space the release needs there.
struct Space {
  std::string folder;
  std::uint64_t needed = 0;
};

// A failed write, and whether the disk ran full. What was free before is not
// said: it was enough, and a quota or another program took it since.
std::string write_error(archive* out, const std::string& what, const Space& space) {
  if (disk_is_full(out)) return disk_full_error(what, space.folder, space.needed);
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
// HTTPS helper. A release without one of them is refused, and they replace
// the folder's own whatever the folder's list of release files says.
constexpr std::array<std::string_view, 3> kReleasePrograms{
    config::kLauncherProgram, config::kEngineProgram, config::kHttpsProgram};

bool is_release_program(std::string_view path) {
  return std::find(kReleasePrograms.begin(), kReleasePrograms.end(), path) !=
         kReleasePrograms.end();
}

Status require_program(const std::string& dir, std::string_view program) {
  const std::string path = dir + "/" + std::string(program);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return Error{"the release has no program \"" + std::string(program) + "\""};
  }
  return ok_status();
}

// Each step that changes the disk passes here first. Test builds can end the
// process there, or make the step fail as the system would.
bool may_take(std::string_view step) {
#if TIDEWICK_INSTALL_SEAMS
  if (const auto& at_step = install_seams().at_step) return at_step(step);
#else
  (void)step;
#endif
  return true;
}

// A step refused by a test, or the system's own error.
Status step_failed(const std::string& what) {
  if (errno == 0) errno = EIO;
  return Error{os_error(what)};
}

bool exchange_refused_by_test() {
#if TIDEWICK_INSTALL_SEAMS
  return install_seams().refuse_exchange;
#else
  return false;
#endif
}

// What reaches the disk: a folder's entries (a rename, a new or removed
// name), or everything written on its file system (a whole unpacked release).
enum class Sync { kFolder, kFileSystem };

Status sync(const fs::path& dir, Sync what) {
  errno = 0;
  const bool all = what == Sync::kFileSystem;
  if (!may_take((all ? "sync all under " : "sync ") + dir.filename().string())) {
    return step_failed("cannot sync " + dir.string());
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{os_error("cannot sync " + dir.string())};
  const int synced = all ? ::syncfs(fd) : ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (synced != 0) return Error{os_error("cannot sync " + dir.string())};
  return ok_status();
}

Status sync_folder(const fs::path& dir) { return sync(dir, Sync::kFolder); }
Status sync_file_system(const fs::path& dir) { return sync(dir, Sync::kFileSystem); }

// Writes `text` as the file `path`, synced, replacing nothing: the file must
// not exist.
Status write_new_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error{os_error("cannot write " + path.string())};
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  written = written && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  if (!written) return Error{os_error("cannot write " + path.string())};
  return ok_status();
}

// A journal replaced while an install runs is written beside it first.
constexpr std::string_view kJournalDraft = ".tidewick-journal.new";

// Writes the journal of the install in `dir`, synced, replacing the one there
// with one rename. The first is written under its own name: cut short, it is
// damaged, and nothing else had been done yet.
Status write_journal(const fs::path& dir, const update::InstallJournal& journal, bool first) {
  auto text = update::format_journal(journal);
  if (!text) return Error{text.error()};
  const fs::path path = dir / update::kInstallJournal, draft = dir / kJournalDraft;
  errno = 0;
  if (!may_take(first ? "write the journal" : "write the journal's draft")) {
    return step_failed("cannot write " + path.string());
  }
  if (first) {
    Status written = write_new_file(path, *text);
    if (written) written = sync_folder(dir);
    if (!written) ::unlink(path.c_str());
    return written;
  }
  ::unlink(draft.c_str());
  if (auto written = write_new_file(draft, *text); !written) return written;
  errno = 0;
  if (!may_take("put the journal in place") || ::rename(draft.c_str(), path.c_str()) != 0) {
    return step_failed("cannot write " + path.string());
  }
  return sync_folder(dir);
}

Result<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{os_error("cannot read " + path.string())};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{"cannot read " + path.string()};
  return text;
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Where an install's scratch folder is: inside the Launcher's folder, or
// beside it for a whole-folder swap.
fs::path scratch_path(const fs::path& dir, const update::InstallJournal& journal) {
  return (journal.kind == update::InstallKind::kSwap ? dir.parent_path() : dir) / journal.scratch;
}

// A scratch folder's name, made up before the journal names it; the folder
// itself is made only after the journal is on disk.
std::string new_scratch_name(update::InstallKind kind, const fs::path& dir) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = update::scratch_pattern(kind, dir.filename().string());
  std::random_device random;
  for (auto it = name.end() - 6; it != name.end(); ++it) {
    *it = kLetters[random() % kLetters.size()];
  }
  return name;
}

// Makes `dir` and every folder under it one its owner can change, so that a
// tree the install wrote can be removed whatever modes it was given (an
// earlier Launcher kept the release's).
void open_up(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(dir.c_str(), (st.st_mode & 0777) | S_IRWXU);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) open_up(entry.path());
}

// Removes a scratch folder of this folder's install, with all it holds.
Status remove_tree(const fs::path& path) {
  errno = 0;
  if (!may_take("remove " + path.filename().string())) {
    return step_failed("cannot remove " + path.string());
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    open_up(path);
    ec.clear();
    fs::remove_all(path, ec);
  }
  if (ec) return Error{"cannot remove " + path.string() + ": " + ec.message()};
  return sync_folder(path.parent_path());
}

// The record of leftovers replaced while it is changed is written beside it first.
constexpr std::string_view kLeftoversDraft = ".tidewick-leftovers.new";

// The names in the Launcher's folder that are its installs' own, never a
// release's: the installer's record, the journal, the record of leftovers,
// and their drafts.
bool is_own_name(std::string_view name) {
  return name == kInstallRecord || name == update::kInstallJournal || name == kJournalDraft ||
         name == update::kLeftovers || name == kLeftoversDraft;
}

// The scratch folders that the folder's record names as left by earlier
// installs; none when it has no record (or a damaged one, which is dropped).
std::vector<update::Leftover> read_leftovers(const fs::path& dir) {
  const fs::path path = dir / update::kLeftovers;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto leftovers = update::parse_leftovers(text, dir.filename().string());
  if (!leftovers) {
    log::error("update", leftovers.error() + " (" + path.string() + "); dropped");
    ::unlink(path.c_str());
    return {};
  }
  return std::move(*leftovers);
}

Status write_leftovers(const fs::path& dir, const std::vector<update::Leftover>& leftovers) {
  const fs::path path = dir / update::kLeftovers, draft = dir / kLeftoversDraft;
  ::unlink(draft.c_str());
  if (leftovers.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error{os_error("cannot remove " + path.string())};
    }
    return sync_folder(dir);
  }
  if (auto written = write_new_file(draft, update::format_leftovers(leftovers)); !written) {
    return written;
  }
  if (::rename(draft.c_str(), path.c_str()) != 0) {
    return Error{os_error("cannot write " + path.string())};
  }
  return sync_folder(dir);
}

// Whether `name` in `dir` is one of the scratch folders its record of
// leftovers names.
bool is_leftover_in(const std::vector<update::Leftover>& leftovers, std::string_view name) {
  return std::any_of(leftovers.begin(), leftovers.end(), [&](const update::Leftover& leftover) {
    return leftover.kind == update::InstallKind::kFiles && leftover.name == name;
  });
}

fs::path leftover_path(const fs::path& dir, const update::Leftover& leftover) {
  return (leftover.kind == update::InstallKind::kSwap ? dir.parent_path() : dir) / leftover.name;
}

// A clean-up that failed: logged, and named in the folder's record so that a
// later start or install tries again. An error when not even that is written.
Status note_leftover(const fs::path& dir, update::Leftover leftover, const std::string& why) {
  log::error("update", why + "; it is removed at a later start or update");
  auto leftovers = read_leftovers(dir);
  if (std::find(leftovers.begin(), leftovers.end(), leftover) == leftovers.end()) {
    leftovers.push_back(std::move(leftover));
  }
  return write_leftovers(dir, leftovers);
}

// Tries again to remove what earlier installs left, as their record names
// it; what still cannot be removed stays named. The caller holds the lock.
void remove_leftovers(const fs::path& dir) {
  auto leftovers = read_leftovers(dir);
  if (leftovers.empty()) return;
  std::vector<update::Leftover> still;
  for (auto& leftover : leftovers) {
    const fs::path path = leftover_path(dir, leftover);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto removed = remove_tree(path); !removed) {
      log::error("update", removed.error() + "; tried again at a later start or update");
      still.push_back(std::move(leftover));
    }
  }
  if (auto written = write_leftovers(dir, still); !written) log::error("update", written.error());
}

// The install's exclusive hold on the Launcher's folder, shared by every
// process: an open descriptor of the folder itself with flock on it. Nothing
// is written for it, and it goes with the descriptor, however the process ends.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  // Whether it is the lock of the folder at `dir` now.
  bool is_at(const fs::path& dir) const {
    struct stat held {};
    struct stat now {};
    return fd() >= 0 && ::fstat(fd(), &held) == 0 && ::stat(dir.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  }

 private:
  Fd fd_;
};

constexpr std::string_view kBusy = "another tidewick Launcher is installing an update in ";

// The folder at `dir` locked, or an error when another install holds it.
Result<FolderLock> lock_folder(const fs::path& dir) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{os_error("cannot open the Launcher's folder " + dir.string())};
    FolderLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return Error{std::string(kBusy) + dir.string() + "; try again when it has finished"};
      }
      return Error{os_error("cannot lock the Launcher's folder " + dir.string())};
    }
    // A whole-folder swap may have put another folder at this path since it
    // was opened: the lock must be on the one there now.
    if (lock.is_at(dir)) return lock;
  }
  return Error{std::string(kBusy) + dir.string() + "; try again when it has finished"};
}

// Puts the earlier folder, kept at `scratch` beside the one on trial at
// `dir`, back at the path with one exchange; the earlier folder's lock, held.
Result<FolderLock> exchange_back(const fs::path& dir, const fs::path& scratch) {
  auto lock = lock_folder(scratch);
  if (!lock) return Error{lock.error()};
  errno = 0;
  if (!may_take("exchange the folders back") ||
      ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    return Error{
        step_failed("cannot exchange " + dir.string() + " with " + scratch.string()).error()};
  }
  if (auto synced = sync_folder(dir.parent_path()); !synced) return Error{synced.error()};
  return lock;
}

// Takes back the entries of an install cut short, last first. False when
// something could not be put back.
bool take_back(const fs::path& dir, const fs::path& scratch,
               const std::vector<update::JournalEntry>& entries) {
  bool all = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const fs::path path = dir / it->path, kept = scratch / it->kept;
    const auto undo = update::undo_step(*it, present(scratch / "new" / it->path), present(path),
                                        !it->kept.empty() && present(kept));
    errno = 0;
    switch (undo) {
      case update::UndoStep::kNothing:
        continue;
      case update::UndoStep::kRemoveIfEmpty:
        // Something else in it (a file of the user's) keeps it.
        if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) all = false;
        break;
      case update::UndoStep::kRemovePlaced:
        if (!may_take("take back " + it->path) || ::unlink(path.c_str()) != 0) all = false;
        break;
      case update::UndoStep::kRestoreKept:
        if (!may_take("take back " + it->path) || ::rename(kept.c_str(), path.c_str()) != 0) {
          all = false;
        }
        break;
    }
    all = sync_folder(path.parent_path()) && all;
  }
  return all;
}

// How an install is finished.
enum class Finish {
  kAsJournaled,  // this process's own install: forward once everything is in place, else back
  kCutShort,     // the same, for an install that was cut short (the log says so)
  kBack,         // this process's install failed: back, whatever the journal says
};

// Finishes the install that the journal in `dir` describes, forward or back,
// and removes what is left of it; the caller holds the folder's lock. An error
// leaves the journal for the next try.
Status finish_journal(const fs::path& dir, Finish how = Finish::kAsJournaled) {
  const fs::path path = dir / update::kInstallJournal;
  ::unlink((dir / kJournalDraft).c_str());
  if (!present(path)) return ok_status();
  auto text = read_small_file(path);
  if (!text) return Error{text.error()};
  auto journal = update::parse_journal(*text, dir.filename().string());
  // The earlier folder's lock, once a trial's swap is exchanged back: held
  // until its journal is removed.
  std::optional<FolderLock> earlier_lock;
  if (!journal) {
    // Only the first journal is written under its own name, and nothing is
    // done before it is whole: a damaged one was cut short with nothing else.
    log::error("update", path.string() + " was cut short before the install began; removed");
  } else {
    const fs::path scratch = scratch_path(dir, *journal);
    const bool forward =
        how != Finish::kBack && update::recovery_for(*journal) == update::Recovery::kForward;
    // A swapped folder on trial: the earlier folder, beside it, is put back
    // with one exchange. The journal at the path is then the earlier folder's
    // own, which names the new folder beside it to be removed.
    if (!forward && journal->kind == update::InstallKind::kSwap &&
        journal->stage == update::InstallStage::kTrial) {
      auto earlier = exchange_back(dir, scratch);
      if (!earlier) {
        return Error{"the earlier release could not be put back in " + dir.string() + " (" +
                     earlier.error() + "); it is kept in " + scratch.string() +
                     ", and the next start tries again"};
      }
      earlier_lock = std::move(*earlier);
    }
    if (!forward && !take_back(dir, scratch, journal->entries)) {
      return Error{std::string(how == Finish::kBack ? "the install" : "an install cut short") +
                   " could not be taken back in " + dir.string() + "; the earlier files are in " +
                   scratch.string() + ", and the next start tries again"};
    }
    // The folder holds one release, whole: what is left of the install is
    // clean-up, which a failure only postpones.
    if (auto removed = remove_tree(scratch); !removed) {
      if (auto noted = note_leftover(dir, {journal->kind, journal->scratch}, removed.error());
          !noted) {
        return Error{removed.error() + "; " + noted.error()};
      }
    }
    if (how == Finish::kCutShort && journal->stage == update::InstallStage::kTrial) {
      log::error("update", "the release " + journal->release + " on trial in " + dir.string() +
                               " was not seen to start; taken back");
    } else if (how == Finish::kCutShort) {
      log::error("update", "an install cut short in " + dir.string() + " was " +
                               (forward ? "finished" : "taken back"));
    }
  }
  errno = 0;
  if (!may_take("remove the journal") || ::unlink(path.c_str()) != 0) {
    return step_failed("cannot remove " + path.string());
  }
  return sync_folder(dir);
}

// Takes back this process's install in `dir` that failed with `failure`, and
// says what that leaves.
Status taken_back(const Status& failure, const fs::path& dir, const fs::path& scratch) {
  if (auto finished = finish_journal(dir, Finish::kBack); !finished) {
    return Error{failure.error() + "; " + finished.error()};
  }
  if (present(scratch)) {
    return Error{failure.error() + "; the folder is as it was, but for " + scratch.string() +
                 ", which a later start or update removes"};
  }
  return Error{failure.error() + "; nothing was changed"};
}

// Every path under `dir`, relative and sorted, so that a folder comes before
// what it holds. Symbolic links are listed, not followed.
Result<std::vector<std::string>> list_tree(const fs::path& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path().lexically_relative(dir).string());
  }
  if (ec) return Error{"cannot list " + dir.string() + ": " + ec.message()};
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The installer's record of the folder that will hold `paths`.
std::string install_record(const std::set<std::string>& paths) {
  std::string text = std::string(kInstallRecordHeading) + "\n";
  for (const auto& path : paths) text += path + "\n";
  return text;
}

fs::path plain_path(const std::string& dir) {
  fs::path path = fs::absolute(dir).lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

// The release package's digest, which the journal names.
std::string package_digest(int package_fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(package_fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                              static_cast<std::size_t>(n));
    at += n;
  }
  unsigned char digest[16];
  crypto_generichash_final(&state, digest, sizeof digest);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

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

bool is_installer_folder(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const fs::path folder(dir);
  const fs::path record = folder / kInstallRecord;
  if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(record, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kInstallRecordHeading) return false;
  std::set<std::string> recorded;
  while (std::getline(in, line)) recorded.insert(line);
  auto listed = list_tree(folder);
  if (!listed) return false;
  const std::set<std::string> found(listed->begin(), listed->end());
  // What earlier installs left and the record of it are the updates' own.
  const auto leftovers = read_leftovers(folder);
  const auto own = [&](const std::string& path) {
    const std::string first = fs::path(path).begin()->string();
    return path == kInstallRecord || first == update::kLeftovers || first == kLeftoversDraft ||
           is_leftover_in(leftovers, first);
  };
  // Nothing more than the record lists, and nothing less.
  return std::all_of(
             found.begin(), found.end(),
             [&](const std::string& path) { return own(path) || recorded.count(path) > 0; }) &&
         std::all_of(recorded.begin(), recorded.end(),
                     [&](const std::string& path) { return found.count(path) > 0; });
}

namespace {

// Installs running in this process, which a quit waits for.
struct RunningInstalls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
RunningInstalls& running_installs() {
  static RunningInstalls running;
  return running;
}

class CountedInstall {
 public:
  CountedInstall() {
    std::lock_guard lock(running_installs().mutex);
    ++running_installs().count;
  }
  ~CountedInstall() {
    {
      std::lock_guard lock(running_installs().mutex);
      --running_installs().count;
    }
    running_installs().changed.notify_all();
  }
  CountedInstall(const CountedInstall&) = delete;
  CountedInstall& operator=(const CountedInstall&) = delete;
};

// Why a whole-folder swap did not install: failed, or the file system cannot
// exchange two folders (and the folder is as it was).
struct SwapOutcome {
  Status status = ok_status();
  bool exchange_refused = false;
};

// The release unpacked into a new folder beside the installer's folder, with
// the installer's record of what it holds, then exchanged with it in one
// rename. The journal, in both folders, names the other one. The earlier
// folder's says the install is being placed: found at the path, the new
// folder beside it is removed. The new folder's says it is on trial: found at
// the path, the earlier folder beside it is kept until the trial ends, and
// an install cut short is exchanged back. On success `lock` is the new
// folder's, now at the path.
SwapOutcome swap_install(int package_fd, const fs::path& target, const std::string& release,
                         FolderLock& lock) {
  update::InstallJournal journal{update::InstallKind::kSwap,
                                 update::InstallStage::kPlacing,
                                 release,
                                 new_scratch_name(update::InstallKind::kSwap, target),
                                 {}};
  const fs::path fresh = target.parent_path() / journal.scratch;
  auto take_back_with = [&](Status failure) -> SwapOutcome {
    return {taken_back(failure, target, fresh)};
  };

  if (auto written = write_journal(target, journal, true); !written) {
    return {Error{written.error() + "; nothing was changed"}};
  }
  errno = 0;
  if (!may_take("make the new folder") || ::mkdir(fresh.c_str(), 0700) != 0) {
    return take_back_with(step_failed("cannot create a folder beside " + target.string()));
  }
  if (auto unpacked = extract_archive(package_fd, fresh.string()); !unpacked) {
    return take_back_with(std::move(unpacked));
  }
  for (const std::string_view program : kReleasePrograms) {
    if (auto found = require_program(fresh.string(), program); !found) {
      return take_back_with(std::move(found));
    }
  }
  // The installer's record and the journal are the install's own, written
  // here: what the release holds of those names is not taken.
  for (const std::string_view own : {kInstallRecord, update::kInstallJournal, kJournalDraft,
                                     update::kLeftovers, kLeftoversDraft}) {
    std::error_code ec;
    fs::remove_all(fresh / own, ec);
    if (ec) return take_back_with(Error{"cannot prepare " + fresh.string() + ": " + ec.message()});
  }
  auto paths = list_tree(fresh);
  if (!paths) return take_back_with(Error{paths.error()});
  update::InstallJournal on_trial = journal;
  on_trial.stage = update::InstallStage::kTrial;
  auto text = update::format_journal(on_trial);
  if (!text) return take_back_with(Error{text.error()});
  if (auto recorded =
          write_new_file(fresh / kInstallRecord, install_record({paths->begin(), paths->end()}));
      !recorded) {
    return take_back_with(std::move(recorded));
  }
  if (auto copied = write_new_file(fresh / update::kInstallJournal, *text); !copied) {
    return take_back_with(std::move(copied));
  }
  // What earlier installs left beside the folder stays named by the folder at
  // the path; what they left inside goes with the earlier folder.
  std::vector<update::Leftover> beside;
  for (auto& leftover : read_leftovers(target)) {
    if (leftover.kind == update::InstallKind::kSwap) beside.push_back(std::move(leftover));
  }
  if (!beside.empty()) {
    if (auto copied = write_new_file(fresh / update::kLeftovers, update::format_leftovers(beside));
        !copied) {
      return take_back_with(std::move(copied));
    }
  }
  struct stat old_mode {};
  // The folder's own permissions, as the Launcher gives every folder it writes.
  const mode_t mode =
      (::stat(target.c_str(), &old_mode) == 0 ? old_mode.st_mode & 0777 : 0755) | S_IRWXU;
  if (::chmod(fresh.c_str(), mode) != 0) {
    return take_back_with(Error{os_error("cannot prepare " + fresh.string())});
  }
  if (auto synced = sync_file_system(fresh); !synced) return take_back_with(std::move(synced));
  // Whoever finds the new folder at the path once it is exchanged waits for
  // this install as for the old one.
  auto fresh_lock = lock_folder(fresh);
  if (!fresh_lock) return take_back_with(Error{fresh_lock.error()});

  errno = 0;
  if (!may_take("exchange the folders")) {
    return take_back_with(step_failed("cannot replace " + target.string()));
  }
  if (exchange_refused_by_test() ||
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    const bool refused =
        exchange_refused_by_test() || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (!refused) return take_back_with(Error{os_error("cannot replace " + target.string())});
    Status failure = Error{"the file system of " + target.string() +
                           " cannot exchange two folders in one rename"};
    if (auto finished = finish_journal(target, Finish::kBack); !finished) {
      return {Error{failure.error() + "; " + finished.error()}};
    }
    return {std::move(failure), true};
  }
  if (auto synced = sync_folder(target.parent_path()); !synced) {
    // Not known to be on disk: the old folder goes back, the new one goes.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      return {Error{synced.error() + "; " + os_error("cannot put back " + target.string())}};
    }
    return take_back_with(std::move(synced));
  }
  // On trial: the earlier folder stays beside it until the trial ends.
  lock = std::move(*fresh_lock);
  return {};
}

// The paths a folder's list of release files names; empty when it has none.
std::set<std::string> listed_release_files(const fs::path& dir) {
  std::set<std::string> listed;
  const fs::path list = dir / kReleaseFiles;
  struct stat st {};
  if (::lstat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return listed;
  std::ifstream in(list, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) listed.insert(line);
  }
  return listed;
}

bool same_kind(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) == S_ISDIR(b.st_mode);
}

// What a file-by-file install puts in place, in order: the folders first,
// then the list of release files (or the installer's record), naming every
// file before any is placed, then the files; in an installer's folder, last,
// what the earlier release holds and this one lacks, each moved whole into
// the scratch folder.
Result<std::vector<update::JournalEntry>> plan_files(const fs::path& fresh, const fs::path& target,
                                                     const std::string& scratch_name,
                                                     bool installers) {
  auto unpacked = list_tree(fresh);
  if (!unpacked) return Error{unpacked.error()};

  // Everything in the way is found before anything changes: a folder of the
  // release where the user has a file or a link, or a file where the user has
  // a folder. A file of the user's that has a release file's name stays.
  const std::set<std::string> ours = listed_release_files(target);
  std::vector<update::JournalEntry> folders, files;
  std::set<std::string> placed;  // what the folder holds of the release afterwards
  for (const auto& path : *unpacked) {
    // Written here, not taken from the release; the journal is the install's
    // own. An installer's folder holds the release as it is, as a swap gives.
    if ((path == kReleaseFiles && !installers) || is_own_name(path)) continue;
    struct stat release {};
    struct stat found {};
    if (::lstat((fresh / path).c_str(), &release) != 0) {
      return Error{os_error("cannot read the unpacked " + path)};
    }
    const bool exists = ::lstat((target / path).c_str(), &found) == 0;
    if (exists && !same_kind(release, found)) {
      return Error{(target / path).string() + " is in the way of the release's " + path + " (a " +
                   (S_ISDIR(found.st_mode) ? "folder" : "file or link") +
                   " of the same name); nothing was changed"};
    }
    if (S_ISDIR(release.st_mode)) {
      placed.insert(path);
      if (!exists) folders.push_back({update::JournalEntry::kMakeFolder, path, {}});
      continue;
    }
    if (exists && !installers && !is_release_program(path) && ours.count(path) == 0) {
      log::error("update", (target / path).string() + " is not the release's own; left as it is");
      continue;
    }
    placed.insert(path);
    files.push_back(
        {exists ? update::JournalEntry::kReplace : update::JournalEntry::kAdd, path, {}});
  }

  std::string list;
  fs::path list_name;
  std::vector<update::JournalEntry> removed;
  if (installers) {
    // Everything in an installer's folder is the installer's or an update's:
    // what the earlier release holds and this one lacks goes, the topmost
    // path of each, so that the folder holds the release alone and the
    // record names just that.
    auto held = list_tree(target);
    if (!held) return Error{held.error()};
    std::set<std::string> not_release = {scratch_name};
    for (const auto& path : *held) {
      const std::string first = fs::path(path).begin()->string();
      if (is_own_name(first)) not_release.insert(first);
    }
    for (const auto& leftover : read_leftovers(target)) not_release.insert(leftover.name);
    for (auto& path : update::paths_gone(*held, placed, not_release)) {
      removed.push_back({update::JournalEntry::kRemove, std::move(path), {}});
    }
    list = install_record(placed);
    list_name = kInstallRecord;
  } else {
    for (const auto& file : files) list += file.path + "\n";
    list_name = kReleaseFiles;
  }
  // The list the release ships is its maker's; this one is what is placed here.
  ::unlink((fresh / list_name).c_str());
  if (auto written = write_new_file(fresh / list_name, list); !written) {
    return Error{written.error()};
  }
  struct stat found {};
  const bool list_exists = ::lstat((target / list_name).c_str(), &found) == 0;
  std::vector<update::JournalEntry> entries = std::move(folders);
  if (!list_exists || S_ISREG(found.st_mode)) {
    entries.push_back({list_exists ? update::JournalEntry::kReplace : update::JournalEntry::kAdd,
                       list_name.string(),
                       {}});
  }
  entries.insert(entries.end(), files.begin(), files.end());
  entries.insert(entries.end(), removed.begin(), removed.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].action == update::JournalEntry::kReplace ||
        entries[i].action == update::JournalEntry::kRemove) {
      entries[i].kept = "old/" + std::to_string(i);
    }
  }
  return entries;
}

// Keeps the file at `from` as `to`: a second name for it where the file
// system has them, else a copy.
Status keep_file(const fs::path& from, const fs::path& to) {
  errno = 0;
  if (!may_take("keep " + from.filename().string())) {
    return step_failed("cannot keep " + from.string());
  }
  if (::link(from.c_str(), to.c_str()) == 0) return ok_status();
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::copy_symlinks, ec);
  if (ec) {
    errno = ec.value();
    return Error{os_error("cannot keep " + from.string())};
  }
  return ok_status();
}

// Puts one journaled entry in place with one rename (or one mkdir), and the
// folder's new name on disk.
Status place(const fs::path& fresh, const fs::path& target, const update::JournalEntry& entry) {
  if (entry.action == update::JournalEntry::kRemove) {
    // Moved whole into the scratch folder, where a take-back finds it.
    const fs::path from = target / entry.path, to = fresh.parent_path() / entry.kept;
    errno = 0;
    if (!may_take("move away " + entry.path) || ::rename(from.c_str(), to.c_str()) != 0) {
      return step_failed("cannot remove the earlier " + from.string());
    }
    if (auto synced = sync_folder(from.parent_path()); !synced) return synced;
    return sync_folder(to.parent_path());
  }
  const fs::path from = fresh / entry.path, to = target / entry.path;
  errno = 0;
  if (!may_take("place " + entry.path)) return step_failed("cannot replace " + to.string());
  struct stat release {};
  struct stat found {};
  if (::lstat(from.c_str(), &release) != 0) return Error{os_error("cannot read " + from.string())};
  const bool exists = ::lstat(to.c_str(), &found) == 0;
  bool done = false;
  if (entry.action == update::JournalEntry::kMakeFolder) {
    done = ::mkdir(to.c_str(), release.st_mode & 0777) == 0;
  } else if ((entry.action == update::JournalEntry::kAdd) == exists ||
             (exists && !same_kind(release, found))) {
    errno = EEXIST;  // it changed since the check: in the way
  } else {
    // One rename onto the old file: the path holds the old or the new one at
    // every instant.
    done = ::rename(from.c_str(), to.c_str()) == 0;
  }
  if (!done) return Error{os_error("cannot replace " + to.string())};
  return sync_folder(to.parent_path());
}

// The release's files, one by one, in a folder that holds other things too
// (or an installer's folder that cannot be swapped whole): each that is
// absent or the release's own takes its path's place with one rename, and
// nothing else is touched. Every step is journaled first; a failure takes
// back what was placed.
Status install_files(int package_fd, const fs::path& target, bool installers,
                     const std::string& release) {
  update::InstallJournal journal{update::InstallKind::kFiles,
                                 update::InstallStage::kUnpacking,
                                 release,
                                 new_scratch_name(update::InstallKind::kFiles, target),
                                 {}};
  const fs::path scratch = target / journal.scratch, fresh = scratch / "new",
                 kept = scratch / "old";
  auto take_back_with = [&](Status failure) -> Status {
    return taken_back(failure, target, scratch);
  };

  if (auto written = write_journal(target, journal, true); !written) {
    return Error{"cannot write to the Launcher's folder " + target.string() + " (" +
                 written.error() + "); nothing was changed"};
  }
  errno = 0;
  if (!may_take("make the scratch folder") || ::mkdir(scratch.c_str(), 0700) != 0 ||
      ::mkdir(fresh.c_str(), 0700) != 0 || ::mkdir(kept.c_str(), 0700) != 0) {
    return take_back_with(step_failed("cannot unpack the release in " + target.string()));
  }
  if (auto unpacked = extract_archive(package_fd, fresh.string()); !unpacked) {
    return take_back_with(std::move(unpacked));
  }
  for (const std::string_view program : kReleasePrograms) {
    if (auto found = require_program(fresh.string(), program); !found) {
      return take_back_with(std::move(found));
    }
  }
  auto entries = plan_files(fresh, target, journal.scratch, installers);
  if (!entries) return take_back_with(Error{entries.error()});
  if (installers) {
    // Every folder in an installer's folder is an install's: one its owner
    // cannot change (an earlier Launcher kept a release's modes) gets the
    // owner's bits the Launcher gives, so that what is in it can be replaced,
    // and a folder that goes can be moved (a take-back leaves it so).
    for (const auto& entry : *entries) {
      fs::path at = target / entry.path;
      if (entry.action != update::JournalEntry::kRemove) at = at.parent_path();
      for (; at != target && at.native().starts_with(target.native()); at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_IRWXU) != S_IRWXU) {
          ::chmod(at.c_str(), (st.st_mode & 0777) | S_IRWXU);
        }
      }
    }
  }
  for (const auto& entry : *entries) {
    if (entry.action != update::JournalEntry::kReplace) continue;
    if (auto kept_file = keep_file(target / entry.path, scratch / entry.kept); !kept_file) {
      return take_back_with(std::move(kept_file));
    }
  }
  if (auto synced = sync_file_system(scratch); !synced) return take_back_with(std::move(synced));

  journal.stage = update::InstallStage::kPlacing;
  journal.entries = std::move(*entries);
  if (auto written = write_journal(target, journal, false); !written) {
    return take_back_with(std::move(written));
  }
  for (const auto& entry : journal.entries) {
    if (auto placed = place(fresh, target, entry); !placed) {
      return take_back_with(std::move(placed));
    }
  }
  // On trial: what it replaced and removed stays kept until the trial ends.
  journal.stage = update::InstallStage::kTrial;
  if (auto written = write_journal(target, journal, false); !written) {
    return take_back_with(std::move(written));
  }
  return ok_status();
}

// The folder locks that this process keeps held for the releases on trial
// in them, by canonical folder.
struct TrialLocks {
  std::mutex mutex;
  std::map<std::string, FolderLock> held;
};
TrialLocks& trial_locks() {
  static TrialLocks locks;
  return locks;
}

void keep_for_trial(const fs::path& target, FolderLock lock) {
  std::lock_guard guard(trial_locks().mutex);
  trial_locks().held[target.string()] = std::move(lock);
}

// This process's lock for the trial in `target`, taken out of its slot; none
// when it holds none there (or one of a folder no longer at that path).
std::optional<FolderLock> take_trial_lock(const fs::path& target) {
  std::lock_guard guard(trial_locks().mutex);
  const auto found = trial_locks().held.find(target.string());
  if (found == trial_locks().held.end()) return std::nullopt;
  FolderLock lock = std::move(found->second);
  trial_locks().held.erase(found);
  if (!lock.is_at(target)) return std::nullopt;
  return lock;
}

fs::path canonical_or_plain(const std::string& dir) {
  std::error_code ec;
  fs::path path = fs::canonical(dir, ec);
  return ec ? plain_path(dir) : path;
}

}  // namespace

int trial_lock_fd(const std::string& install_dir) {
  const fs::path target = canonical_or_plain(install_dir);
  std::lock_guard guard(trial_locks().mutex);
  const auto found = trial_locks().held.find(target.string());
  return found != trial_locks().held.end() && found->second.is_at(target) ? found->second.fd() : -1;
}

Status end_trial(const std::string& install_dir, TrialOutcome outcome) {
  const CountedInstall counted;
  std::error_code ec;
  const fs::path target = fs::canonical(install_dir, ec);
  if (ec) return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  // Released when the trial has ended, however it ends.
  std::optional<FolderLock> held = take_trial_lock(target);
  if (!held) {
    // The caller holds the lock through a descriptor of its own; a lock that
    // is free is taken for the while.
    if (auto lock = lock_folder(target)) {
      held = std::move(*lock);
    } else if (lock.error().find(kBusy) != 0) {
      return Error{lock.error()};
    }
  }
  const fs::path path = target / update::kInstallJournal;
  auto text = read_small_file(path);
  auto journal = text ? update::parse_journal(*text, target.filename().string())
                      : Result<update::InstallJournal>(Error{text.error()});
  if (!journal || journal->stage != update::InstallStage::kTrial) {
    return Error{"no release is on trial in " + target.string()};
  }
  if (outcome == TrialOutcome::kFailed) {
    // Back whole: the earlier release at the path, nothing of the new one.
    if (auto finished = finish_journal(target, Finish::kBack); !finished) return finished;
    log::error("update", "the release " + journal->release + " did not start; the earlier " +
                             "release in " + target.string() + " is back");
    return ok_status();
  }
  // Proven: once the journal says so, the earlier release is removed, now
  // or by a later start.
  journal->stage = update::InstallStage::kPlaced;
  if (auto written = write_journal(target, *journal, false); !written) {
    return Error{written.error() + "; the release stays on trial"};
  }
  if (auto finished = finish_journal(target); !finished) {
    log::error("update", "the new release has started; " + finished.error());
  }
  return ok_status();
}

Status recover_install(const std::string& install_dir) {
  const fs::path dir = plain_path(install_dir);
  // The one cost of a start with no install cut short (and nothing that an
  // earlier one could not remove).
  if (!present(dir / update::kInstallJournal) && !present(dir / update::kLeftovers)) {
    return ok_status();
  }
  std::error_code ec;
  const fs::path target = fs::canonical(dir, ec);
  if (ec) return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  auto lock = lock_folder(target);
  if (!lock) {
    // A live install holds it: the journal is its own.
    if (lock.error().find(kBusy) == 0) return ok_status();
    return Error{lock.error()};
  }
  if (auto finished = finish_journal(target, Finish::kCutShort); !finished) return finished;
  remove_leftovers(target);
  return ok_status();
}

bool wait_for_installs(std::chrono::milliseconds at_most) {
  auto& running = running_installs();
  std::unique_lock lock(running.mutex);
  return running.changed.wait_for(lock, at_most, [&] { return running.count == 0; });
}

bool install_running() {
  std::lock_guard lock(running_installs().mutex);
  return running_installs().count > 0;
}

Status install_archive(int package_fd, const std::string& install_dir) {
  const CountedInstall counted;
  // What the release needs on disk, known before anything is written, so
  // that a disk too full even for the journal says how much the update needs.
  // A release that is refused is refused again, with its reason, when it is
  // unpacked.
  t_release_bytes = 0;
  {
    update::ReleasePlan plan;
    if (auto needed = read_plan(package_fd, plan)) t_release_bytes = *needed;
  }
  std::error_code ec;
  const fs::path target = fs::canonical(install_dir, ec);
  if (ec || !fs::is_directory(target, ec)) {
    return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  }
  // One install at a time in each folder, whichever process runs it. A
  // release on trial that this process holds is not proven: it is taken back
  // first, like one that nobody watches.
  auto held = take_trial_lock(target);
  auto lock = held ? Result<FolderLock>(std::move(*held)) : lock_folder(target);
  if (!lock) return Error{lock.error()};
  if (auto finished = finish_journal(target, Finish::kCutShort); !finished) return finished;
  remove_leftovers(target);

  const std::string release = package_digest(package_fd);
  const bool installers = is_installer_folder(target.string());
  // The whole folder is swapped only where a new one can be made beside it.
  if (installers &&
      ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    auto swapped = swap_install(package_fd, target, release, *lock);
    if (!swapped.exchange_refused) {
      if (swapped.status) keep_for_trial(target, std::move(*lock));
      return std::move(swapped.status);
    }
    // The file system cannot exchange two folders: the installer's folder is
    // updated file by file, each with one rename, and its record anew.
    log::error("update", swapped.status.error() + "; replacing the files one by one");
  }
  auto installed = install_files(package_fd, target, installers, release);
  if (installed) keep_for_trial(target, std::move(*lock));
  return installed;
}

#if TIDEWICK_INSTALL_SEAMS
InstallSeams& install_seams() {
  static InstallSeams seams;
  return seams;
}
#endif

}  // namespace tidewick::platform
