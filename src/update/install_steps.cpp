/*
 * Turns the disk operations of an install into results its callers can report. The helpers that
 * return a bare std::error_code leave both the may_take question and the wording to the caller.
 * Those that return a Status build their text mostly through step_failed and system_failure, which
 * meet in system_error_text, where a full disk is told from other errors. remove_tree and
 * write_journal combine these helpers and sync the parent folder last, so success means that the
 * change to its entries was synced too.
 */
#include "update/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "common/log.h"
#include "update/release_admission.h"

namespace tidewick::update {

namespace fs = std::filesystem;

std::string disk_full_error(const std::string& what, const std::string& folder,
                            std::uint64_t needed) {
  std::string text = what + ": " + disk_full_text(folder, needed);
  log::error("update", text);
  return text;
}

bool disk_is_full(std::error_code error) {
  if (error == std::errc::no_space_on_device) return true;
#ifdef EDQUOT
  // std::errc has no name for an exceeded quota, so the condition is built from the errno value,
  // where the platform defines one.
  if (error == std::error_condition(EDQUOT, std::generic_category())) return true;
#endif
  return false;
}

std::string system_error_text(const std::string& what, std::error_code error,
                              std::uint64_t needed) {
  if (disk_is_full(error)) return disk_full_error(what, "", needed);
  return what + ": " + error.message();
}

Status system_failure(platform::InstallSystem& system, const std::string& what,
                      std::error_code error) {
  return Error{system_error_text(what, error, system.release_bytes())};
}

Status step_failed(platform::InstallSystem& system, const std::string& what,
                   std::error_code error) {
  // An empty `error` means that may_take refused; without the substitute the text would end in the
  // system's words for success.
  return system_failure(system, what, error ? error : std::make_error_code(std::errc::io_error));
}

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

namespace {

Status sync(platform::InstallSystem& system, const fs::path& dir, bool all) {
  if (!system.may_take((all ? "sync all under " : "sync ") + dir.filename().string())) {
    return step_failed(system, "cannot sync " + dir.string());
  }
  if (auto error = system.sync(dir, all)) {
    return system_failure(system, "cannot sync " + dir.string(), error);
  }
  return ok_status();
}

}  // namespace

Status sync_folder(platform::InstallSystem& system, const fs::path& dir) {
  return sync(system, dir, false);
}
Status sync_file_system(platform::InstallSystem& system, const fs::path& dir) {
  return sync(system, dir, true);
}

// Does not ask may_take itself: write_journal asks under its own step name before calling.
Status write_new_file(platform::InstallSystem& system, const fs::path& path,
                      std::string_view text) {
  if (auto error = system.write_new_file(path, text)) {
    return system_failure(system, "cannot write " + path.string(), error);
  }
  return ok_status();
}

bool present(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  // A dangling link counts as present. A status that cannot be read (`none`) counts as absent.
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

std::error_code remove_file(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  // fs::remove would also delete an empty folder, so folders are turned away first.
  if (type == fs::file_type::directory) return std::make_error_code(std::errc::is_a_directory);
  if (type == fs::file_type::not_found) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // fs::remove returns false without an error when the entry vanished after the check; that is
  // reported as nothing there.
  if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

std::error_code remove_empty_folder(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::not_found) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // A link to a folder is refused here too, as fs::remove would delete the link.
  if (type != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
  if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

std::error_code make_private_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::create_directory(path, ec)) {
    // create_directory gives false and no error when the folder already exists, so that case needs
    // an error of its own.
    return ec ? ec : std::make_error_code(std::errc::file_exists);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return ec;
}

bool give_owner_all(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (ec || status.type() != fs::file_type::directory) return false;
  if ((status.permissions() & fs::perms::owner_all) != fs::perms::owner_all) {
    // Masking with perms::all drops the set-id and sticky bits: 02555 becomes 0755. A failed
    // change still returns true, since a folder is there.
    fs::permissions(dir, (status.permissions() & fs::perms::all) | fs::perms::owner_all,
                    fs::perm_options::replace, ec);
  }
  return true;
}

void open_up(const fs::path& dir) {
  // The folder is opened before it is listed, because listing needs its read bit and reaching its
  // entries the search bit. Files and links end the recursion here.
  if (!give_owner_all(dir)) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) open_up(entry.path());
}

Status remove_tree(platform::InstallSystem& system, const fs::path& path) {
  if (!system.may_take("remove " + path.filename().string())) {
    return step_failed(system, "cannot remove " + path.string());
  }
  std::error_code ec;
  // A missing path is no error for remove_all, so an install that failed before making its scratch
  // folder passes through.
  fs::remove_all(path, ec);
  if (ec) {
    open_up(path);
    ec.clear();
    fs::remove_all(path, ec);
  }
  if (ec) return Error{"cannot remove " + path.string() + ": " + ec.message()};
  return sync_folder(system, path.parent_path());
}

Result<std::vector<std::string>> list_tree(const fs::path& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  // An error also ends the walk, so `ec` is checked afterwards to keep a partial list from passing
  // as whole.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path().lexically_relative(dir).generic_string());
  }
  if (ec) return Error{"cannot list " + dir.string() + ": " + ec.message()};
  // A prefix sorts first, so "bin" precedes "bin/x", though "bin-x" falls between them.
  std::sort(paths.begin(), paths.end());
  return paths;
}

Status require_programs(const fs::path& dir, const std::vector<std::string>& programs) {
  for (const auto& program : programs) {
    std::error_code ec;
    const auto status = fs::symlink_status(dir / program, ec);
    // The link itself is examined, so a link to an executable is refused; a missing file fails the
    // same test.
    if (status.type() != fs::file_type::regular ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
      return Error{"the release has no program \"" + program + "\""};
    }
  }
  return ok_status();
}

Result<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{system_error_text("cannot read " + path.string(), last_error(), 0)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{"cannot read " + path.string()};
  return text;
}

Status write_journal(platform::InstallSystem& system, const fs::path& dir,
                     const InstallJournal& journal, bool first) {
  auto text = format_journal(journal);
  if (!text) return Error{text.error()};
  const fs::path path = dir / kInstallJournal, draft = dir / kJournalDraft;
  if (!system.may_take(first ? "write the journal" : "write the journal's draft")) {
    return step_failed(system, "cannot write " + path.string());
  }
  if (first) {
    Status written = write_new_file(system, path, *text);
    if (written) written = sync_folder(system, dir);
    // swap_install returns this failure without calling taken_back, so the journal must not stay
    // behind.
    if (!written) remove_file(path);
    return written;
  }
  // write_new_file refuses an existing path, so a draft left by an interrupted write would block
  // this one. Usually none is there, and the result is ignored.
  remove_file(draft);
  if (auto written = write_new_file(system, draft, *text); !written) return written;
  std::error_code ec;
  if (!system.may_take("put the journal in place")) {
    return step_failed(system, "cannot write " + path.string());
  }
  // Until the rename the old journal stays whole at its path; a draft left by a failure here is
  // removed by finish_journal.
  fs::rename(draft, path, ec);
  if (ec) return step_failed(system, "cannot write " + path.string(), ec);
  return sync_folder(system, dir);
}

}  // namespace tidewick::update
