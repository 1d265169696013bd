#include "platform/linux/archive_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/log.h"
#include "config/app_config.h"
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
  log::error("update: " + text);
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

// The path's components, without empty ones and ".".
std::vector<std::string> components(std::string_view path) {
  const auto parts = update::path_components(path);
  return {parts.begin(), parts.end()};
}

// A name's components, or an error when it is absolute or steps up with "..".
Result<std::vector<std::string>> inside_components(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Error{"absolute path"};
  auto parts = components(path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return Error{"path leaves the folder"};
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

// Whether a symbolic link at `link_parts` pointing to `target` stays inside.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
  for (auto& part : components(target)) {
    if (part != "..") {
      at.push_back(std::move(part));
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

}  // namespace

Result<bool> admit_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  if (!raw_name) return Error{"an archive entry has no readable name"};
  const std::string name = raw_name;
  auto parts = inside_components(name);
  if (!parts) return Error{"archive entry \"" + name + "\": " + parts.error()};
  const auto type = archive_entry_filetype(entry);
  if (parts->empty()) {
    if (type == AE_IFDIR) return false;
    return Error{"archive entry \"" + name + "\" has no name inside the folder"};
  }
  archive_entry_set_pathname(entry, join(*parts).c_str());

  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto target = inside_components(hardlink);
    if (!target || target->empty()) {
      return Error{"archive entry \"" + name + "\" links to a file outside the folder"};
    }
    archive_entry_set_hardlink(entry, join(*target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !link_stays_inside(*parts, target)) {
      return Error{"archive entry \"" + name + "\" links outside the folder"};
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return Error{"archive entry \"" + name + "\" is a device, pipe or socket"};
  }
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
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

// Unpacks into the current folder, which must be `target_dir`. The archive is
// read twice: first its entries alone, which must make a release that stays
// inside its folder and fits on the disk, then to unpack exactly those.
Status extract_here(int archive_fd, const std::string& target_dir, Space& space) {
  update::ReleasePlan plan;
  {
    auto in = open_release(archive_fd);
    if (!in) return Error{in.error()};
    archive_entry* entry = nullptr;
    while (true) {
      auto next = next_entry(in->get(), &entry);
      if (!next) return Error{next.error()};
      if (!*next) break;
      if (auto added = plan.add(std::move(**next)); !added) return added;
      // Only the headers: the data is passed over, not written.
      if (archive_read_data_skip(in->get()) != ARCHIVE_OK) {
        return Error{archive_error(in->get(), "the release archive is damaged")};
      }
    }
  }
  auto needed = plan.finish();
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
    log::error("update: " + fits.error());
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

Status require_program(const std::string& dir, std::string_view program) {
  const std::string path = dir + "/" + std::string(program);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return Error{"the release has no program \"" + std::string(program) + "\""};
  }
  return ok_status();
}

// A folder made here and removed again unless kept.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

Result<std::string> make_folder_beside(const fs::path& dir, const std::string& role) {
  // ".<folder>.<role>-XXXXXX", appended piece by piece: GCC 12 at -O3 warns
  // about overlapping copies inside a chain of std::string concatenations.
  std::string name = ".";
  name.append(dir.filename().string()).append(".").append(role).append("-XXXXXX");
  std::string pattern = (dir.parent_path() / name).string();
  if (!::mkdtemp(pattern.data()))
    return Error{os_error("cannot create a folder beside " + dir.string())};
  return pattern;
}

// The unpacked files reach the disk before they take the old ones' place.
void sync_folder(const std::string& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::syncfs(dir_fd);
    ::close(dir_fd);
  }
}

// A killed unpack leaves its scratch folder behind: ".<folder>.new-XXXXXX"
// beside an installer's folder, ".tidewick-update-XXXXXX" inside any other.
// One that nothing has written to for a while belongs to no running install
// (another Launcher may be unpacking right now) and is removed.
void remove_dead_unpacks(const fs::path& parent, const std::string& prefix) {
  constexpr auto kQuietFor = std::chrono::minutes(10);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || fs::file_time_type::clock::now() - written < kQuietFor) continue;
    fs::remove_all(entry.path(), ec);
  }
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

Status write_install_record(const fs::path& dir) {
  auto paths = list_tree(dir);
  if (!paths) return Error{paths.error()};
  std::string text = std::string(kInstallRecordHeading) + "\n";
  for (const auto& path : *paths) text += path + "\n";
  const fs::path record = dir / kInstallRecord;
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error{os_error("cannot write " + record.string())};
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int error = written < 0 ? errno : ENOSPC;  // a short write to a file: the disk is full
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    errno = error;
    return Error{os_error("cannot write " + record.string())};
  }
  return ok_status();
}

fs::path plain_path(const std::string& dir) {
  fs::path path = fs::absolute(dir).lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

Status rename_folder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Error{os_error("cannot rename " + from.string())};
  return ok_status();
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

Status replace_folder(const std::string& new_dir, const std::string& install_dir,
                      SwapMethod method) {
  const fs::path fresh = plain_path(new_dir), target = plain_path(install_dir);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return rename_folder(fresh, target);

  if (method == SwapMethod::kExchange) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(fresh, ec);  // now the old contents
      return ok_status();
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return Error{os_error("cannot replace " + target.string())};
    }
  }

  // Not atomic: for a moment the install folder does not exist.
  auto backup = make_folder_beside(target, "old");
  if (!backup) return Error{backup.error()};
  // Renaming a folder onto an empty one replaces it.
  if (auto aside = rename_folder(target, *backup); !aside) {
    ::rmdir(backup->c_str());
    return aside;
  }
  if (auto placed = rename_folder(fresh, target); !placed) {
    if (auto restored = rename_folder(*backup, target); !restored) {
      return Error{placed.error() + "; the previous version stays in " + *backup};
    }
    return placed;
  }
  fs::remove_all(*backup, ec);
  return ok_status();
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
  auto present = list_tree(folder);
  if (!present) return false;
  return std::all_of(present->begin(), present->end(), [&](const std::string& path) {
    return path == kInstallRecord || recorded.count(path) > 0;
  });
}

namespace {

// The release unpacked into a new folder beside the installer's folder, then
// swapped in whole, with the installer's record of what it now holds.
Status swap_install(int package_fd, const fs::path& target) {
  std::string prefix = ".";
  prefix.append(target.filename().string()).append(".new-");
  remove_dead_unpacks(target.parent_path(), prefix);
  auto made = make_folder_beside(target, "new");
  if (!made) return Error{made.error()};
  ScratchFolder fresh(*made);

  if (auto unpacked = extract_archive(package_fd, fresh.path()); !unpacked) return unpacked;
  for (const std::string_view program : {config::kLauncherProgram, config::kEngineProgram}) {
    if (auto present = require_program(fresh.path(), program); !present) return present;
  }
  if (auto recorded = write_install_record(fresh.path()); !recorded) return recorded;
  struct stat old_mode {};
  const mode_t mode = ::stat(target.c_str(), &old_mode) == 0 ? old_mode.st_mode & 07777 : 0755;
  if (::chmod(fresh.path().c_str(), mode) != 0)
    return Error{os_error("cannot prepare " + fresh.path())};
  sync_folder(fresh.path());

  if (auto replaced = replace_folder(fresh.path(), target.string()); !replaced) return replaced;
  fresh.keep();
  return ok_status();
}

// One change made to the install folder, and how to take it back.
struct Change {
  enum Kind { kMadeFolder, kAddedFile, kExchanged, kMovedAside } kind;
  fs::path target;  // in the install folder
  fs::path other;   // kExchanged: where the old file now is; kMovedAside: where it was moved
};

// Undoes `changes`, last first; false when something could not be put back.
bool take_back(const std::vector<Change>& changes) {
  bool all = true;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    int undone = 0;
    switch (it->kind) {
      case Change::kMadeFolder:
        undone = ::rmdir(it->target.c_str());
        break;
      case Change::kAddedFile:
        undone = ::unlink(it->target.c_str());
        break;
      case Change::kExchanged:
        undone =
            ::renameat2(AT_FDCWD, it->other.c_str(), AT_FDCWD, it->target.c_str(), RENAME_EXCHANGE);
        break;
      case Change::kMovedAside:
        undone = ::rename(it->other.c_str(), it->target.c_str());
        break;
    }
    all = all && undone == 0;
  }
  return all;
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

// The release's files, one by one, in a folder that holds other things too:
// each that is absent or the release's own takes its path's place with one
// rename, and nothing else is touched.
Status install_files(int package_fd, const fs::path& target) {
  const std::string prefix = ".tidewick-update-";
  remove_dead_unpacks(target, prefix);
  std::string pattern = (target / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    return Error{os_error("cannot write to the Launcher's folder " + target.string()) +
                 "; nothing was changed"};
  }
  ScratchFolder scratch(pattern);
  const fs::path fresh = fs::path(pattern) / "new", aside = fs::path(pattern) / "old";
  if (::mkdir(fresh.c_str(), 0700) != 0 || ::mkdir(aside.c_str(), 0700) != 0) {
    return Error{os_error("cannot unpack the release in " + target.string())};
  }

  if (auto unpacked = extract_archive(package_fd, fresh.string()); !unpacked) return unpacked;
  for (const std::string_view program : {config::kLauncherProgram, config::kEngineProgram}) {
    if (auto present = require_program(fresh.string(), program); !present) return present;
  }
  auto unpacked = list_tree(fresh);
  if (!unpacked) return Error{unpacked.error()};

  // Everything in the way is found before anything changes: a folder of the
  // release where the user has a file or a link, or a file where the user has
  // a folder. A file of the user's that has a release file's name stays.
  const std::set<std::string> ours = listed_release_files(target);
  std::vector<std::string> paths;
  std::string list;  // what this update puts in place, for the next one
  for (const auto& path : *unpacked) {
    if (path == kReleaseFiles) continue;
    struct stat release {};
    struct stat present {};
    if (::lstat((fresh / path).c_str(), &release) != 0) {
      return Error{os_error("cannot read the unpacked " + path)};
    }
    const bool exists = ::lstat((target / path).c_str(), &present) == 0;
    if (exists && !same_kind(release, present)) {
      return Error{(target / path).string() + " is in the way of the release's " + path + " (a " +
                   (S_ISDIR(present.st_mode) ? "folder" : "file or link") +
                   " of the same name); nothing was changed"};
    }
    if (exists && !S_ISDIR(present.st_mode) && path != config::kLauncherProgram &&
        path != config::kEngineProgram && ours.count(path) == 0) {
      log::error("update: " + (target / path).string() +
                 " is not the release's own; left as it is");
      continue;
    }
    paths.push_back(path);
    if (!S_ISDIR(release.st_mode)) list += path + "\n";
  }
  {
    // The list is the release's own file too, written here with what is ours.
    errno = 0;
    std::ofstream out(fresh / kReleaseFiles, std::ios::binary | std::ios::trunc);
    out << list;
    if (!out.flush()) {
      const std::string what = "cannot write the list of the release's files";
      return Error{errno != 0 ? os_error(what) : what};
    }
  }
  struct stat list_present {};
  if (::lstat((target / kReleaseFiles).c_str(), &list_present) != 0 ||
      S_ISREG(list_present.st_mode)) {
    paths.push_back(std::string(kReleaseFiles));
  }
  sync_folder(fresh.string());

  std::vector<Change> changes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path from = fresh / paths[i], to = target / paths[i];
    struct stat release {};
    struct stat present {};
    ::lstat(from.c_str(), &release);
    const bool exists = ::lstat(to.c_str(), &present) == 0;
    bool done = false;
    errno = 0;
    if (exists && !same_kind(release, present)) {
      errno = EEXIST;  // it changed since the check: still in the way
    } else if (S_ISDIR(release.st_mode)) {
      if (exists) continue;
      done = ::mkdir(to.c_str(), release.st_mode & 0777) == 0;
      if (done) changes.push_back({Change::kMadeFolder, to, {}});
    } else if (!exists) {
      done = ::rename(from.c_str(), to.c_str()) == 0;
      if (done) changes.push_back({Change::kAddedFile, to, {}});
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      done = true;
      changes.push_back({Change::kExchanged, to, from});
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // No exchange on this file system: the old file aside, then the new one
      // in; for a moment the path is empty.
      const fs::path old = aside / std::to_string(i);
      if (::rename(to.c_str(), old.c_str()) == 0) {
        changes.push_back({Change::kMovedAside, to, old});
        done = ::rename(from.c_str(), to.c_str()) == 0;
      }
    }
    if (!done) {
      const std::string failure = os_error("cannot replace " + to.string());
      if (take_back(changes)) return Error{failure + "; nothing was changed"};
      // What could not go back stays where it is, for the user to find.
      scratch.keep();
      return Error{failure + "; not every earlier file could be put back: they are in " + pattern};
    }
  }
  return ok_status();  // the scratch folder goes, with the old files in it
}

}  // namespace

Status install_archive(int package_fd, const std::string& install_dir) {
  // The silent check and the update button may both install; one at a time.
  static std::mutex installing;
  std::lock_guard lock(installing);
  t_release_bytes = 0;

  std::error_code ec;
  const fs::path target = fs::canonical(install_dir, ec);
  if (ec || !fs::is_directory(target, ec)) {
    return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  }
  // The whole folder is swapped only where a new one can be made beside it.
  if (is_installer_folder(target.string()) &&
      ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return swap_install(package_fd, target);
  }
  return install_files(package_fd, target);
}

}  // namespace tidewick::platform
