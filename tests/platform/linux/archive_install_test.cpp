/*
 * Runs the update installer on real folders in temporary directories: a test builds an archive,
 * installs it over an old version in "app", and compares the folder, its parent and the error with
 * what is expected. Many tests run twice, because a folder whose installer's record matches its
 * contents is swapped whole, while any other folder is updated file by file. The fixture's
 * install() calls install_archive and then end_trial, so success means that both passed. Tests
 * that change the folder in a loop must clear it and call SetUp() again. The disk-full tests
 * follow the same path on a small tmpfs and skip themselves when it cannot be mounted.
 */
#include "platform/linux/archive_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/log.h"
#include "platform/linux/release_archive.h"
#include "support/test_app.h"
#include "update/release_admission.h"
#include "update/update_test_support.h"

namespace tidewick::platform {
namespace {

using Entry = testing::ArchiveEntry;
using testing::folder_entries;
using testing::make_archive;
using testing::make_bomb;
using testing::read_file;
using testing::write_file;

// The content field holds the target for links, and a final true makes a hard link. The symbolic
// link's target is relative to its own folder ("32x32.png"), the hard link's to the top of the
// release ("icons/32x32.png"). The hard link comes after the file it names.
const std::vector<Entry> kRelease = {
    {"./", AE_IFDIR, "", 0755},
    {"./tidewick", AE_IFREG, "new launcher", 0755},
    {"./tidewick-desk", AE_IFREG, "new engine", 04755},
    {"./tidewick-https", AE_IFREG, "new helper", 0755},
    {"./icons/", AE_IFDIR, "", 0755},
    {"./icons/32x32.png", AE_IFREG, "new icon"},
    {"./icons/current.png", AE_IFLNK, "32x32.png"},
    {"./icons/same.png", AE_IFREG, "icons/32x32.png", 0644, true},
};

// The extra entries follow the base ones, so a repeated name is in the archive twice, with the
// changed entry last: the "Launcher not executable" case adds a second "./tidewick" with mode 0644
// behind the 0755 one.
std::vector<Entry> release_with(std::vector<Entry> extra) {
  std::vector<Entry> entries = kRelease;
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// An install folder "app" holding the old version, in a parent of its own.
class ArchiveInstallTest : public ::testing::Test {
 protected:
  // Tests also call this by hand to rebuild the folder after removing it, so it must work whether
  // or not "app" exists. The mode 0750 differs from the 0755 of the release's "./" entry, which
  // lets a test tell a kept mode from one taken out of the archive.
  void SetUp() override {
    std::filesystem::create_directories(app_);
    write_file(app_ + "/tidewick", "old launcher");
    write_file(app_ + "/tidewick-desk", "old engine");
    // No release here holds this file, so it tells the two kinds of install apart: a whole swap
    // drops it, a file-by-file update leaves it.
    write_file(app_ + "/only-in-old", "x");
    ::chmod(app_.c_str(), 0750);
  }

  // Makes "app" an installer's folder: its record lists what it holds.
  void record_install() {
    // The names must be exactly the files SetUp() writes; a file added there and not here would
    // make "app" stop counting as an installer's folder. The record does not list itself.
    write_file(app_ + "/" + std::string(kInstallRecord),
               std::string(kInstallRecordHeading) + "\nonly-in-old\ntidewick\ntidewick-desk\n");
  }

  // An update, and the start of its release that ends its trial.
  Status install(const std::string& archive_bytes) {
    // The archive lies in a separate directory, so that the checks of the parent's entries see
    // only what the installer itself put beside "app".
    const std::string file = outside_.file("release.tar.gz");
    write_file(file, archive_bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::lseek(fd, 100, SEEK_SET);  // the installer reads from the start whatever the position
    auto result = install_archive(fd, app_);
    ::close(fd);
    // Runs only after a successful install, so a refusal keeps its own error. Without it the new
    // release would still be on trial, and what the update keeps for taking it back could still be
    // there when a test lists the folder.
    if (result) result = end_trial(app_, TrialOutcome::kStarted);
    return result;
  }

  void expect_old_version_untouched() {
    EXPECT_EQ(read_file(app_ + "/tidewick"), "old launcher");
    EXPECT_EQ(read_file(app_ + "/tidewick-desk"), "old engine");
    std::vector<std::string> entries{"only-in-old", "tidewick", "tidewick-desk"};
    // The expected list is in sorted order, and the record's name begins with a dot, so it goes in
    // front of "only-in-old".
    if (is_installer_folder(app_)) entries.insert(entries.begin(), std::string(kInstallRecord));
    EXPECT_EQ(folder_entries(app_), entries);
    // A staging or backup folder left beside "app" would show up here.
    EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
  }

  // parent_ must be declared before app_, whose initializer uses it. It holds nothing but "app" at
  // first, while outside_ takes archives and the targets that links try to reach.
  testing::TempDir parent_, outside_;
  std::string app_ = parent_.file("app");
};

TEST_F(ArchiveInstallTest, InstallsTheArchiveContentsIntoEitherKindOfFolder) {
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder: swapped whole"
                            : "any other folder: the release's files only");
    // The end of each round removes "app", so it is built again here; in the first round this only
    // repeats what gtest has already run.
    SetUp();
    if (installers) record_install();
    ASSERT_EQ(is_installer_folder(app_), installers);
    // A release that holds files of the install journal's and the installer's
    // record's names: those are the install's own, never the release's.
    auto installed = install(make_archive(release_with(
        {{"./.tidewick-journal", AE_IFREG, "tidewick install journal 1\nkind\tfiles\n"},
         {"./.tidewick-install", AE_IFREG, "tidewick install folder\ntidewick\n"}})));
    ASSERT_TRUE(installed) << installed.error();

    // "only-in-old" is gone after a swap and stays after a file-by-file update. The archive's own
    // journal entry must appear in neither list.
    EXPECT_EQ(folder_entries(app_),
              installers
                  ? (std::vector<std::string>{".tidewick-install", "icons", "tidewick",
                                              "tidewick-desk", "tidewick-https"})
                  : (std::vector<std::string>{".tidewick-files", "icons", "only-in-old", "tidewick",
                                              "tidewick-desk", "tidewick-https"}));
    if (!installers) {
      // The list has files and links but not the folder "icons" itself.
      EXPECT_EQ(read_file(app_ + "/.tidewick-files"),
                "icons/32x32.png\nicons/current.png\nicons/same.png\ntidewick\ntidewick-desk\n"
                "tidewick-https\n")
          << "the list names what the update put in place, for the next one";
    }
    // The archive's record lists only "tidewick", so had it been put in place, the swapped folder
    // would no longer match its record. In the other kind of folder it must not appear at all, or
    // the user's folder could pass for an installer's.
    EXPECT_EQ(is_installer_folder(app_), installers) << "the new folder is recorded anew";
    EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
    // This reads through the link, so it shows that the target resolves inside the installed
    // folder; the is_symlink check below shows that it is still a link and not a copy.
    EXPECT_EQ(read_file(app_ + "/icons/current.png"), "new icon");
    EXPECT_EQ(read_file(app_ + "/icons/same.png"), "new icon");
    EXPECT_TRUE(std::filesystem::is_symlink(app_ + "/icons/current.png"));
    struct stat st {};
    ASSERT_EQ(::stat((app_ + "/tidewick-desk").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_FALSE(st.st_mode & S_ISUID) << "set-user-id bits are dropped";
    ASSERT_EQ(::stat(app_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the folder keeps its permissions";
    EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
    std::filesystem::remove_all(app_);
  }
}

TEST_F(ArchiveInstallTest, OnlyAFolderHoldingNothingButWhatTheInstallerRecordedIsSwapped) {
  namespace fs = std::filesystem;
  // Each step below spoils one thing and then puts it back, so that the next check starts from a
  // folder that would qualify. Keep each repair with its check when adding a case.
  record_install();
  EXPECT_TRUE(is_installer_folder(app_));
  write_file(app_ + "/notes.txt", "the user's");
  EXPECT_FALSE(is_installer_folder(app_)) << "a file the record does not list";
  fs::remove(app_ + "/notes.txt");
  fs::rename(app_ + "/only-in-old", outside_.file("only-in-old"));
  EXPECT_FALSE(is_installer_folder(app_)) << "a file the record lists is missing";
  fs::rename(outside_.file("only-in-old"), app_ + "/only-in-old");
  write_file(app_ + "/" + std::string(kInstallRecord), "tidewick-desk\ntidewick\n");
  EXPECT_FALSE(is_installer_folder(app_)) << "a record without its heading";
  fs::remove(app_ + "/" + std::string(kInstallRecord));
  // The text is what record_install() writes, so being a link is the only thing that can
  // disqualify this record.
  write_file(outside_.file("record"),
             std::string(kInstallRecordHeading) + "\nonly-in-old\ntidewick\ntidewick-desk\n");
  fs::create_symlink(outside_.file("record"), app_ + "/" + std::string(kInstallRecord));
  EXPECT_FALSE(is_installer_folder(app_)) << "a record that is a link";
  fs::remove(app_ + "/" + std::string(kInstallRecord));
  record_install();
  fs::create_directory_symlink(app_, parent_.file("link"));
  EXPECT_FALSE(is_installer_folder(parent_.file("link"))) << "the folder named through a link";
  fs::remove(parent_.file("link"));
}

// In a folder that is not the installer's, what stands in a release path's
// way stops the install before anything changes, and a failure part-way puts
// back every file it had replaced.
TEST_F(ArchiveInstallTest, AFolderInTheWayOrAFailurePartWayChangesNothing) {
  namespace fs = std::filesystem;
  // `arrange` puts the obstacle into a fresh "app" and must run after SetUp(); `error` is a part
  // of the expected message, not all of it.
  struct Case {
    const char* why;
    std::function<void()> arrange;
    std::vector<Entry> release;
    const char* error;
  } cases[] = {
      {"a file where the release has a folder", [&] { write_file(app_ + "/icons", "mine"); },
       kRelease, "is in the way"},
      {"a folder where the release has a file",
       [&] { fs::create_directories(app_ + "/icons/same.png"); }, kRelease, "is in the way"},
      {"a link where the release has a folder",
       [&] { fs::create_directory_symlink(outside_.path(), app_ + "/icons"); }, kRelease,
       "is in the way"},
      {"a read-only folder after the programs were replaced",
       [&] {
         // Both its name and its place at the end of the archive put "zz" behind the programs, so
         // they are already replaced when the failure comes. Mode 0555 then keeps "zz/new" from
         // being made.
         fs::create_directories(app_ + "/zz");
         write_file(app_ + "/zz/kept", "mine");
         ::chmod((app_ + "/zz").c_str(), 0555);
       },
       release_with({{"zz/", AE_IFDIR, "", 0755}, {"zz/new", AE_IFREG, "x"}}), "cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    c.arrange();
    // Taken after the obstacle is in place, since that too must survive the failed install.
    const auto before = testing::tree(app_);
    // Starts as success, so the check below also fails if the callable never ran. The status is
    // carried out of the lambda because an ASSERT inside it would end only the lambda, not the
    // test.
    Status installed = ok_status();
    // Root is not held back by permission bits, so as root the read-only folder would not make the
    // install fail.
    testing::run_as_a_user([&] { installed = install(make_archive(c.release)); });
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_NE(installed.error().find("nothing was changed"), std::string::npos);
    EXPECT_EQ(read_file(app_ + "/tidewick"), "old launcher");
    EXPECT_EQ(read_file(app_ + "/tidewick-desk"), "old engine");
    EXPECT_EQ(testing::tree(app_), before);
    EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
    // Only the last case makes "zz". Its write permission must come back before remove_all, which
    // could not otherwise delete "zz/kept" for an ordinary user.
    if (fs::exists(app_ + "/zz")) ::chmod((app_ + "/zz").c_str(), 0755);
    fs::remove_all(app_);
  }
}

// Only what a journal of this folder names is the update's to remove: a
// user's folders and files beside the Launcher's folder, or in it, whose
// names look like an update's stay as they were, with all they hold.
TEST_F(ArchiveInstallTest, TheUsersFilesWithLookAlikeNamesSurviveUpdates) {
  namespace fs = std::filesystem;
  const std::vector<std::string> beside = {".app.old-backup", ".app.old-Ef34Gh", ".app.new-Ab12Cd",
                                           ".app.new-notours", ".tidewick-update-Ij56Kl"};
  for (const bool installers : {true, false}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    SetUp();
    for (const auto& name : beside) {
      fs::create_directories(parent_.file(name) + "/icons");
      write_file(parent_.file(name) + "/tidewick", "the user's");
    }
    // A plain file this time, as the other look-alikes are folders.
    write_file(parent_.file(".app.old-Zz99Zz"), "the user's file");
    std::vector<std::string> inside;
    if (installers) {
      record_install();
    } else {
      // Only for a folder that is not the installer's: entries missing from the record would turn
      // an installer's folder into the other kind, and the swap would go untested. There the list
      // stays empty and the loops over it do nothing.
      inside = {".tidewick-update-Ij56Kl", ".app.old-Ef34Gh", ".app.new-Ab12Cd"};
      for (const auto& name : inside) {
        fs::create_directories(app_ + "/" + name);
        write_file(app_ + "/" + name + "/tidewick", "the user's");
      }
    }
    const auto around = testing::tree(parent_.path());
    // Two updates in a row, because the second also deals with what the first recorded and left
    // behind, which is when a look-alike could be mistaken for the update's own.
    for (const auto& release : {kRelease, release_with({{"./more.txt", AE_IFREG, "x"}})}) {
      auto installed = install(make_archive(release));
      ASSERT_TRUE(installed) << installed.error();
      for (const auto& name : beside) {
        EXPECT_EQ(read_file(parent_.file(name) + "/tidewick"), "the user's") << name;
      }
      EXPECT_EQ(read_file(parent_.file(".app.old-Zz99Zz")), "the user's file");
      for (const auto& name : inside) {
        EXPECT_EQ(read_file(app_ + "/" + name + "/tidewick"), "the user's") << name;
      }
      EXPECT_EQ(is_installer_folder(app_), installers);
      EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
    }
    for (const auto& path : around) {
      // Paths are relative to the parent, and those of "app" are left out because the update
      // changes them. Names such as ".app.old-backup" begin with a dot, so they are still checked.
      if (!path.starts_with("app")) {
        EXPECT_TRUE(fs::exists(parent_.file(path))) << path;
      }
    }
    for (const auto& entry : fs::directory_iterator(parent_.path())) fs::remove_all(entry.path());
  }
}

// A release may hold a folder or a file its owner cannot write (as a copy of
// a read-only folder gives): installed, the owner can, so that the updates
// after it replace and remove it like any other.
TEST_F(ArchiveInstallTest, AReadOnlyFolderOfAReleaseDoesNotStopTheUpdatesAfterIt) {
  namespace fs = std::filesystem;
  // Neither folders nor files give their owner write permission here, and one read-only folder
  // lies inside another, so replacing or removing the inner file needs the modes to have been
  // widened at both levels.
  const auto read_only = release_with({{"./data/", AE_IFDIR, "", 0555},
                                       {"./data/table.bin", AE_IFREG, "table", 0444},
                                       {"./data/inner/", AE_IFDIR, "", 0500},
                                       {"./data/inner/x", AE_IFREG, "x", 0400}});
  for (const bool installers : {true, false}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    SetUp();
    if (installers) record_install();
    // Run as an ordinary user, since root could write into these folders whatever their modes.
    testing::run_as_a_user([&] {
      auto installed = install(make_archive(read_only));
      ASSERT_TRUE(installed) << installed.error();
      struct stat st {};
      // The owner's bits as the Launcher gives them; the others' as the
      // archive has them.
      for (const auto& [path, mode] :
           {std::pair{"data", 0755u}, std::pair{"data/inner", 0700u},
            std::pair{"data/table.bin", 0644u}, std::pair{"data/inner/x", 0600u}}) {
        ASSERT_EQ(::lstat((app_ + "/" + path).c_str(), &st), 0) << path;
        // The owner's bits must match exactly: "data/table.bin" is 0444 in the archive and must
        // come out with the owner's part of 0644.
        EXPECT_EQ(st.st_mode & 0700, mode & 0700) << path;
        // Fails on any group, other or special bit beyond the expected mode, but allows fewer, as
        // a strict umask gives. For 0644, a file at 0664 leaves 0020 and fails, while 0640 leaves
        // 0 and passes.
        EXPECT_EQ(st.st_mode & 07077 & ~mode, 0u) << path;
      }
      // The first release replaces the read-only files with themselves; the second no longer has
      // "data/inner", so that folder and its file have to go as well.
      for (const auto& release :
           {read_only, release_with({{"./data/", AE_IFDIR, "", 0755},
                                     {"./data/table.bin", AE_IFREG, "table 2"}})}) {
        installed = install(make_archive(release));
        ASSERT_TRUE(installed) << installed.error();
        // Tests for a prefix, as the content is "table" after the first release and "table 2"
        // after the second.
        EXPECT_EQ(read_file(app_ + "/data/table.bin").rfind("table", 0), 0u);
        EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
        EXPECT_FALSE(fs::exists(app_ + "/.tidewick-journal"));
        EXPECT_FALSE(fs::exists(app_ + "/.tidewick-leftovers"));
        EXPECT_EQ(is_installer_folder(app_), installers);
      }
    });
    fs::remove_all(app_);
  }

  // A read-only folder that an earlier Launcher installed, in an installer's
  // folder updated file by file (its parent cannot be written).
  SetUp();
  fs::create_directories(app_ + "/data/gone");
  write_file(app_ + "/data/table.bin", "old table");
  write_file(app_ + "/data/gone/x", "old");
  // Written by hand because record_install() knows only SetUp()'s three files. Folders need lines
  // of their own, "data" and "data/gone" included, or the folder would not count as the
  // installer's.
  write_file(app_ + "/" + std::string(kInstallRecord),
             std::string(kInstallRecordHeading) +
                 "\ndata\ndata/gone\ndata/gone/x\ndata/table.bin\nonly-in-old\ntidewick\n"
                 "tidewick-desk\n");
  // The modes are set after the files are written, since an ordinary user could not create
  // anything in these folders afterwards. Unlike the rounds above, the folders really are
  // read-only on disk when the update begins.
  for (const char* folder : {"/data/gone", "/data"}) ::chmod((app_ + folder).c_str(), 0555);
  ::chmod(parent_.path().c_str(), 0555);
  ASSERT_TRUE(is_installer_folder(app_));
  testing::run_as_a_user([&] {
    auto installed = install(make_archive(
        release_with({{"./data/", AE_IFDIR, "", 0755}, {"./data/table.bin", AE_IFREG, "table"}})));
    ASSERT_TRUE(installed) << installed.error();
  });
  ::chmod(parent_.path().c_str(), 0755);
  EXPECT_EQ(read_file(app_ + "/data/table.bin"), "table");
  // The record lists "data/gone" and the new release lacks it, so the update removes it even
  // though both it and the folder around it were read-only.
  EXPECT_FALSE(fs::exists(app_ + "/data/gone"));
  EXPECT_TRUE(is_installer_folder(app_));
}

TEST_F(ArchiveInstallTest, RefusesHostileOrIncompleteArchivesAndChangesNothing) {
  // In the "link through a link" case, z reads as a/b/c/x/a/b/c, which is inside. But x is the
  // release's top folder, so x/a/b/c/x is that folder again and the final ".." leads one above it.
  // Links therefore have to be judged by where they resolve, not by their text. The case of a hard
  // link to "only-in-old" names a file that does exist in "app", so looking in the installed
  // folder is not enough either.
  struct Case {
    const char* why;
    std::vector<Entry> entries;
  } cases[] = {
      {"parent reference", release_with({{"../escaped", AE_IFREG, "x"}})},
      {"parent reference inside a path", release_with({{"icons/../../escaped", AE_IFREG, "x"}})},
      {"absolute path", release_with({{outside_.file("escaped"), AE_IFREG, "x"}})},
      {"absolute symbolic link", release_with({{"etc", AE_IFLNK, "/etc"}})},
      {"symbolic link out of the folder", release_with({{"icons/up", AE_IFLNK, "../../escaped"}})},
      {"writing through a symbolic link",
       release_with({{"via", AE_IFLNK, "icons"}, {"via/x", AE_IFREG, "x"}})},
      {"hard link out of the folder",
       release_with({{"linked", AE_IFREG, "../escaped", 0644, true}})},
      // Each link alone reads as inside: x resolves to the folder itself, so
      // y climbs three folders above it.
      {"two chained links", release_with({{"a/b/c/", AE_IFDIR, "", 0755},
                                          {"a/b/c/x", AE_IFLNK, "../../.."},
                                          {"a/b/c/y", AE_IFLNK, "x/../../.."}})},
      {"a link through a link to a folder", release_with({{"a/b/c/", AE_IFDIR, "", 0755},
                                                          {"a/b/c/x", AE_IFLNK, "../../.."},
                                                          {"a/b/c/z", AE_IFLNK, "x/a/b/c/x/.."}})},
      {"hard link to a name the release does not hold",
       release_with({{"linked", AE_IFREG, "only-in-old", 0644, true}})},
      {"absolute hard link", release_with({{"linked", AE_IFREG, "/etc/passwd", 0644, true}})},
      {"character device", release_with({{"null", AE_IFCHR, ""}})},
      {"named pipe", release_with({{"pipe", AE_IFIFO, ""}})},
      {"no Engine", {{"./tidewick", AE_IFREG, "new launcher", 0755}}},
      {"no HTTPS helper",
       {{"./tidewick", AE_IFREG, "new launcher", 0755},
        {"./tidewick-desk", AE_IFREG, "new engine", 0755}}},
      {"Launcher not executable", release_with({{"./tidewick", AE_IFREG, "data", 0644}})},
  };
  const std::string good = make_archive(kRelease);
  // The folder is not rebuilt between rounds, as a refused install must leave it as it was. The
  // plain folder has to come first, because record_install() turns the same folder into the
  // installer's.
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    if (installers) record_install();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why);
      EXPECT_FALSE(install(make_archive(c.entries)));
      expect_old_version_untouched();
      // The relative cases aim near the install folder and the absolute one at outside_, so both
      // places are checked.
      EXPECT_FALSE(std::filesystem::exists(parent_.file("escaped")));
      EXPECT_FALSE(std::filesystem::exists(outside_.file("escaped")));
    }
    // The second input is a real release cut in half, so it begins like a valid archive and fails
    // only part-way through reading.
    for (const auto& bytes :
         {std::string("not an archive at all"), good.substr(0, good.size() / 2)}) {
      EXPECT_FALSE(install(bytes));
      expect_old_version_untouched();
    }
  }
}

// A link of the release may lead only to the release's own files: a folder of
// the user's at the name it names may be a link to anywhere.
TEST_F(ArchiveInstallTest, ALinkThroughTheUsersOwnLinkIsRefused) {
  namespace fs = std::filesystem;
  // The release's link "notes" names "data/notes.txt", which reads as inside; through this link of
  // the user's it would open the file in outside_.
  fs::create_directory_symlink(outside_.path(), app_ + "/data");
  write_file(outside_.file("notes.txt"), "the user's, elsewhere");
  const auto before = testing::tree(app_);
  auto installed = install(make_archive(release_with({{"notes", AE_IFLNK, "data/notes.txt"}})));
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("leads to \"data\", which the release does not hold"),
            std::string::npos)
      << installed.error();
  EXPECT_EQ(testing::tree(app_), before);
  EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
}

// What the log receives while alive.
class LogCapture {
 public:
  // The sink holds a pointer to this object, which is why copying is deleted and the destructor
  // puts the previous sink back. Only messages of the part "update" are kept.
  LogCapture() {
    previous_ = log::set_sink([this](const log::Record& record) {
      if (record.part == "update") lines_.emplace_back(record.message);
    });
  }
  ~LogCapture() { log::set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Whether the update's log has the reason `failure` gives (which may add
  // what was done about it).
  bool holds(const std::string& failure) const {
    // Looks for the logged line inside the failure, not the other way round, because the failure
    // may go on with words such as "; nothing was changed". With nothing logged the answer is
    // false.
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return failure.find(line) != std::string::npos;
    });
  }

 private:
  log::Sink previous_;
  std::vector<std::string> lines_;
};

TEST_F(ArchiveInstallTest, AReleaseThatUnpacksPastTheCapIsRefusedBeforeItIsWritten) {
  // A few megabytes of archive that inflate past the cap.
  const std::string bomb = make_bomb(kRelease, update::kMaxUnpackedBytes + 1);
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    if (installers) record_install();
    auto installed = install(bomb);
    ASSERT_FALSE(installed);
    // The whole message is compared, so a change to kMaxUnpackedBytes that alters the rounded size
    // must be made in this text too.
    EXPECT_EQ(installed.error(),
              "the release unpacks to more than 2.1 GB, the most a release may take; nothing was "
              "changed");
    expect_old_version_untouched();
  }
}

// A small file system of its own, mounted where the test may (as root), with
// `options` for tmpfs ("size=…", "nr_inodes=…").
class SmallDisk {
 public:
  // A failed mount is kept and not reported as a test failure, as it usually needs root. Callers
  // must check mounted() first: without the mount, path() is an ordinary directory with no small
  // limit.
  explicit SmallDisk(const std::string& options) {
    if (::mount("tidewick-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    // Unmounts before dir_ is destroyed, as members go after this body. MNT_DETACH takes the mount
    // out of the tree even if something still has a file open on it.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

// The old version in "app" on `disk`, the installer's or not; false when the
// disk cannot even hold that.
bool old_version_on(const SmallDisk& disk, bool installers) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code form returns false on a full disk where the other overload would throw.
  if (!fs::create_directory(disk.file("app"), ec)) return false;
  for (const auto& [name, content] : {std::pair{"tidewick", "old launcher"},
                                      {"tidewick-desk", "old engine"},
                                      {"only-in-old", "x"}}) {
    write_file(disk.file("app/") + name, content);
  }
  if (installers) {
    write_file(disk.file("app/") + std::string(kInstallRecord),
               std::string(kInstallRecordHeading) + "\nonly-in-old\ntidewick\ntidewick-desk\n");
  }
  // Reads the content back, since a full disk may have let the file be created without its bytes.
  // For the installer's kind the record must match the folder as well.
  return read_file(disk.file("app/tidewick-desk")) == "old engine" &&
         (!installers || is_installer_folder(disk.file("app")));
}

// Does what the fixture's install() does, but takes an archive already written elsewhere, so that
// the archive uses none of the small disk's room.
Status install_on(const SmallDisk& disk, const std::string& archive_file) {
  const int fd = ::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC);
  auto result = install_archive(fd, disk.file("app"));
  ::close(fd);
  // A failed install has to have undone itself, so it returns at once; only a trial whose end
  // could not be written needs the recovery below. Either way the caller may compare the folder
  // with its earlier state.
  if (!result) return result;
  result = end_trial(disk.file("app"), TrialOutcome::kStarted);
  // Its end not written, the release stays on trial, and the next start
  // takes it back: the folder as it was.
  if (!result) {
    EXPECT_TRUE(recover_install(disk.file("app")));
  }
  return result;
}

TEST_F(ArchiveInstallTest, TooLittleFreeSpaceStopsTheUpdateBeforeItWritesAndSaysWhatItNeeds) {
  const std::string release = outside_.file("release.tar.gz");
  write_file(release, make_bomb(kRelease, 1'000'000));
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    SmallDisk disk("size=512k");
    // This skips the whole test, not just the round.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.why_not();
    ASSERT_TRUE(old_version_on(disk, installers));
    const auto before = testing::tree(disk.path());
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &space), 0);
    // Widened to 64 bits before multiplying. f_bavail counts the blocks an ordinary user may take,
    // in units of f_frsize. The check after it confirms that the disk is too small for the
    // 1,000,000 bytes asked for.
    const std::uint64_t free_space = std::uint64_t{space.f_bavail} * space.f_frsize;
    EXPECT_LT(free_space, 1'000'000u);
    LogCapture log;
    auto installed = install_on(disk, release);
    ASSERT_FALSE(installed);
    // A swap builds the new folder beside "app", so the message names the parent; a file-by-file
    // update needs the room in "app" itself.
    const std::string folder = installers ? disk.path() : disk.file("app");
    // What is free when the update looks: the journal written before it
    // takes a block or two.
    const std::string& error = installed.error();
    EXPECT_TRUE(
        error.starts_with("the disk is full: the update needs 1.0 MB in " + folder + ", and "))
        << error;
    EXPECT_TRUE(
        error.ends_with(" are free there; free some space and update again; nothing was "
                        "changed"))
        << error;
    EXPECT_TRUE(log.holds(error));
    EXPECT_EQ(testing::tree(disk.path()), before);
  }
}

// Whatever step of either kind of install finds the disk full (here: no file
// can be made any more, at each count of files the disk can hold), the
// failure says so, the log has it, and the folder is as it was.
TEST_F(ArchiveInstallTest, RunningOutOfSpaceAtAnyStepSaysTheDiskIsFullAndLeavesNothing) {
  const std::string release = outside_.file("release.tar.gz");
  write_file(release, make_archive(kRelease));
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    // These record which stages the loop reached. Without them the test would pass even if every
    // count were skipped or failed at the same step.
    bool installed_at_last = false, failed_unpacking = false, failed_placing = false;
    // Folders count as well as files, so the lowest values cannot hold even "app" and its three
    // old files, and those rounds are passed over. Each further count lets the install get a
    // little further, until it succeeds; 40 only bounds the search.
    for (int files = 2; files < 40 && !installed_at_last; ++files) {
      SCOPED_TRACE("room for " + std::to_string(files) + " files");
      SmallDisk disk("size=8m,nr_inodes=" + std::to_string(files));
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.why_not();
      if (!old_version_on(disk, installers)) continue;
      const auto before = testing::tree(disk.path());
      LogCapture log;
      auto installed = install_on(disk, release);
      if (installed) {
        installed_at_last = true;
        EXPECT_EQ(read_file(disk.file("app/tidewick")), "new launcher");
        continue;
      }
      const auto& error = installed.error();
      EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
      EXPECT_TRUE(log.holds(error)) << error;
      EXPECT_EQ(testing::tree(disk.path()), before) << error;
      // The start of the message tells the stage: "cannot unpack" means a file of the archive
      // could not be written, while "the update needs" comes from a later step.
      if (error.find("cannot unpack \"") == 0) {
        failed_unpacking = true;
      } else if (error.find("the update needs") != std::string::npos) {
        failed_placing = true;  // after the archive was read and unpacked
      }
    }
    EXPECT_TRUE(installed_at_last);
    EXPECT_TRUE(failed_unpacking);
    EXPECT_TRUE(failed_placing);
  }
}

}  // namespace
}  // namespace tidewick::platform
