#include "platform/linux/archive_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/app_config.h"

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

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
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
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

Status copy_data(archive* in, archive* out, const std::string& name) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r != ARCHIVE_OK) return Error{archive_error(in, "cannot read \"" + name + "\"")};
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return Error{archive_error(out, "cannot write \"" + name + "\"")};
    }
  }
}

// Unpacks into the current folder, which must be the target folder.
Status extract_here(int archive_fd) {
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return Error{os_error("cannot read the release")};
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return Error{"cannot start unpacking"};
  // Only what releases are made of; a warning here means an outside program
  // would do the decompression.
  if (archive_read_support_filter_gzip(in.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(in.get()) != ARCHIVE_OK) {
    return Error{archive_error(in.get(), "cannot read gzip-compressed tar archives")};
  }
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (archive_read_open_fd(in.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) {
    return Error{archive_error(in.get(), "the release is not a readable archive")};
  }

  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Error{archive_error(in.get(), "the release archive is damaged")};
    auto admitted = admit_entry(entry);
    if (!admitted) return Error{admitted.error()};
    if (!*admitted) continue;
    const std::string name = archive_entry_pathname(entry);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return Error{archive_error(out.get(), "cannot unpack \"" + name + "\"")};
    }
    if (auto copied = copy_data(in.get(), out.get(), name); !copied) return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return Error{archive_error(out.get(), "cannot finish \"" + name + "\"")};
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return Error{archive_error(out.get(), "cannot finish unpacking")};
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

// A killed unpack leaves its ".<folder>.new-XXXXXX" folder beside the install
// folder. One that nothing has written to for a while belongs to no running
// install (another Launcher may be unpacking right now) and is removed.
void remove_dead_unpacks(const fs::path& target) {
  constexpr auto kQuietFor = std::chrono::minutes(10);
  std::string prefix = ".";
  prefix.append(target.filename().string()).append(".new-");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || fs::file_time_type::clock::now() - written < kQuietFor) continue;
    fs::remove_all(entry.path(), ec);
  }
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
  std::thread([&] {
    if (::unshare(CLONE_FS) != 0) {
      result = Error{os_error("cannot unpack the release")};
      return;
    }
    if (::chdir(target_dir.c_str()) != 0) {
      result = Error{os_error("cannot enter " + target_dir)};
      return;
    }
    result = extract_here(archive_fd);
  }).join();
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

Status install_archive(int package_fd, const std::string& install_dir) {
  // The silent check and the update button may both install; one at a time.
  static std::mutex installing;
  std::lock_guard lock(installing);

  const fs::path target = plain_path(install_dir);
  remove_dead_unpacks(target);
  auto made = make_folder_beside(target, "new");
  if (!made) return Error{made.error()};
  ScratchFolder fresh(*made);

  if (auto unpacked = extract_archive(package_fd, fresh.path()); !unpacked) return unpacked;
  for (const std::string_view program : {config::kLauncherProgram, config::kEngineProgram}) {
    if (auto present = require_program(fresh.path(), program); !present) return present;
  }
  struct stat old_mode {};
  const mode_t mode = ::stat(target.c_str(), &old_mode) == 0 ? old_mode.st_mode & 07777 : 0755;
  if (::chmod(fresh.path().c_str(), mode) != 0)
    return Error{os_error("cannot prepare " + fresh.path())};
  // The new files reach the disk before the folder takes the old one's place.
  const int dir_fd = ::open(fresh.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::syncfs(dir_fd);
    ::close(dir_fd);
  }

  if (auto replaced = replace_folder(fresh.path(), target.string()); !replaced) return replaced;
  fresh.keep();
  return ok_status();
}

}  // namespace tidewick::platform
