#include "platform/linux/archive_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/linux/release_archive.h"
#include "support/test_app.h"
#include "update/update_test_support.h"

namespace tidewick::platform {
namespace {

using Entry = testing::ArchiveEntry;
using testing::folder_entries;
using testing::make_archive;
using testing::read_file;
using testing::write_file;

const std::vector<Entry> kRelease = {
    {"./", AE_IFDIR, "", 0755},
    {"./tidewick", AE_IFREG, "new launcher", 0755},
    {"./tidewick-desk", AE_IFREG, "new engine", 04755},
    {"./icons/", AE_IFDIR, "", 0755},
    {"./icons/32x32.png", AE_IFREG, "new icon"},
    {"./icons/current.png", AE_IFLNK, "32x32.png"},
    {"./icons/same.png", AE_IFREG, "icons/32x32.png", 0644, true},
};

std::vector<Entry> release_with(std::vector<Entry> extra) {
  std::vector<Entry> entries = kRelease;
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// An install folder "app" holding the old version, in a parent of its own.
class ArchiveInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app_);
    write_file(app_ + "/tidewick", "old launcher");
    write_file(app_ + "/tidewick-desk", "old engine");
    write_file(app_ + "/only-in-old", "x");
    ::chmod(app_.c_str(), 0750);
  }

  // Makes "app" an installer's folder: its record lists what it holds.
  void record_install() {
    write_file(app_ + "/" + std::string(kInstallRecord),
               std::string(kInstallRecordHeading) + "\nonly-in-old\ntidewick\ntidewick-desk\n");
  }

  Status install(const std::string& archive_bytes) {
    const std::string file = outside_.file("release.tar.gz");
    write_file(file, archive_bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::lseek(fd, 100, SEEK_SET);  // the installer reads from the start whatever the position
    auto result = install_archive(fd, app_);
    ::close(fd);
    return result;
  }

  void expect_old_version_untouched() {
    EXPECT_EQ(read_file(app_ + "/tidewick"), "old launcher");
    EXPECT_EQ(read_file(app_ + "/tidewick-desk"), "old engine");
    std::vector<std::string> entries{"only-in-old", "tidewick", "tidewick-desk"};
    if (is_installer_folder(app_)) entries.insert(entries.begin(), std::string(kInstallRecord));
    EXPECT_EQ(folder_entries(app_), entries);
    EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
  }

  testing::TempDir parent_, outside_;
  std::string app_ = parent_.file("app");
};

TEST_F(ArchiveInstallTest, InstallsTheArchiveContentsIntoEitherKindOfFolder) {
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder: swapped whole"
                            : "any other folder: the release's files only");
    SetUp();
    if (installers) record_install();
    ASSERT_EQ(is_installer_folder(app_), installers);
    auto installed = install(make_archive(kRelease));
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(folder_entries(app_),
              installers ? (std::vector<std::string>{".tidewick-install", "icons", "tidewick",
                                                     "tidewick-desk"})
                         : (std::vector<std::string>{".tidewick-files", "icons", "only-in-old",
                                                     "tidewick", "tidewick-desk"}));
    if (!installers) {
      EXPECT_EQ(read_file(app_ + "/.tidewick-files"),
                "icons/32x32.png\nicons/current.png\nicons/same.png\ntidewick\ntidewick-desk\n")
          << "the list names what the update put in place, for the next one";
    }
    EXPECT_EQ(is_installer_folder(app_), installers) << "the new folder is recorded anew";
    EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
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
    const auto before = testing::tree(app_);
    Status installed = ok_status();
    testing::run_as_a_user([&] { installed = install(make_archive(c.release)); });
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_NE(installed.error().find("nothing was changed"), std::string::npos);
    EXPECT_EQ(read_file(app_ + "/tidewick"), "old launcher");
    EXPECT_EQ(read_file(app_ + "/tidewick-desk"), "old engine");
    EXPECT_EQ(testing::tree(app_), before);
    EXPECT_EQ(folder_entries(parent_.path()), std::vector<std::string>{"app"});
    if (fs::exists(app_ + "/zz")) ::chmod((app_ + "/zz").c_str(), 0755);
    fs::remove_all(app_);
  }
}

// Scratch folders that a Launcher of an earlier version left when its install
// was killed: whoever holds the folder's lock removes them, however new.
TEST_F(ArchiveInstallTest, AnUpdateRemovesWhatKilledInstallsLeftButNothingElse) {
  namespace fs = std::filesystem;
  const std::vector<std::string> left = {parent_.file(".app.new-Ab12Cd"),
                                         parent_.file(".app.old-Ef34Gh"),
                                         app_ + "/.tidewick-update-Ij56Kl"};
  const std::vector<std::string> unrelated = {parent_.file(".other.new-Ab12Cd"),
                                              parent_.file(".app.new-notours")};
  for (const bool installers : {true, false}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    SetUp();
    for (const auto& dir : left) {
      fs::create_directories(dir + "/icons");
      write_file(dir + "/tidewick", "half unpacked");
    }
    for (const auto& dir : unrelated) fs::create_directories(dir);
    if (installers) record_install();
    auto installed = install(make_archive(kRelease));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(folder_entries(parent_.path()),
              (std::vector<std::string>{".app.new-notours", ".other.new-Ab12Cd", "app"}));
    EXPECT_FALSE(fs::exists(left[2]));
    EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
    fs::remove_all(app_);
    for (const auto& dir : unrelated) fs::remove_all(dir);
  }
}

TEST_F(ArchiveInstallTest, RefusesHostileOrIncompleteArchivesAndChangesNothing) {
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
      {"absolute hard link", release_with({{"linked", AE_IFREG, "/etc/passwd", 0644, true}})},
      {"character device", release_with({{"null", AE_IFCHR, ""}})},
      {"named pipe", release_with({{"pipe", AE_IFIFO, ""}})},
      {"no Engine", {{"./tidewick", AE_IFREG, "new launcher", 0755}}},
      {"Launcher not executable", release_with({{"./tidewick", AE_IFREG, "data", 0644}})},
  };
  const std::string good = make_archive(kRelease);
  for (const bool installers : {false, true}) {
    SCOPED_TRACE(installers ? "the installer's folder" : "any other folder");
    if (installers) record_install();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.why);
      EXPECT_FALSE(install(make_archive(c.entries)));
      expect_old_version_untouched();
      EXPECT_FALSE(std::filesystem::exists(parent_.file("escaped")));
      EXPECT_FALSE(std::filesystem::exists(outside_.file("escaped")));
    }
    for (const auto& bytes :
         {std::string("not an archive at all"), good.substr(0, good.size() / 2)}) {
      EXPECT_FALSE(install(bytes));
      expect_old_version_untouched();
    }
  }
}

}  // namespace
}  // namespace tidewick::platform
