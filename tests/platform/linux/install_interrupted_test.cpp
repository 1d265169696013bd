// Updates cut short at every step: the process ends there without any
// clean-up (a kill, a power cut), a new start recovers, and the folder holds
// one release, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/linux/archive_install.h"
#include "platform/linux/release_archive.h"
#include "support/test_app.h"
#include "update/update_test_support.h"

#if TIDEWICK_INSTALL_SEAMS

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::read_file;
using testing::write_file;

// A release whose every file says which release it is: it adds a file and a
// folder to the old one, and a link.
std::string release(const std::string& name) {
  return testing::make_archive({
      {"./", AE_IFDIR, "", 0755},
      {"./tidewick", AE_IFREG, name + " launcher", 0755},
      {"./tidewick-desk", AE_IFREG, name + " engine", 0755},
      {"./tidewick-https", AE_IFREG, name + " helper", 0755},
      {"./icons/", AE_IFDIR, "", 0755},
      {"./icons/32x32.png", AE_IFREG, name + " icon"},
      {"./icons/current.png", AE_IFLNK, "32x32.png"},
      {"./added.txt", AE_IFREG, name + " added"},
      {"./share/", AE_IFDIR, "", 0755},
      {"./share/notes.txt", AE_IFREG, name + " notes"},
  });
}

// Everything under `dir` as it stands: each path with its kind, permissions
// and content (a link's target).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().lexically_relative(dir).string();
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      found[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      found[path] = "folder " + mode;
    } else {
      found[path] = "file " + mode + ": " + read_file(entry.path().string());
    }
  }
  return found;
}

enum class Kind { kFiles, kSwap, kSwapRefused };

struct KindCase {
  const char* why;
  Kind kind;
};
const KindCase kKinds[] = {
    {"a folder of the user's, file by file", Kind::kFiles},
    {"the installer's folder, swapped whole", Kind::kSwap},
    {"the installer's folder where two folders cannot be exchanged", Kind::kSwapRefused},
};

class InstallInterruptedTest : public ::testing::Test {
 protected:
  void TearDown() override { install_seams() = {}; }

  // The old release in "app", with the user's files in it (where it is not
  // the installer's) and beside it.
  void make_old(Kind kind) {
    fs::remove_all(app_);
    fs::create_directories(app_ + "/icons");
    write_file(app_ + "/tidewick", "old launcher");
    write_file(app_ + "/tidewick-desk", "old engine");
    write_file(app_ + "/icons/32x32.png", "old icon");
    ::chmod((app_ + "/tidewick").c_str(), 0755);
    ::chmod((app_ + "/tidewick-desk").c_str(), 0755);
    write_file(parent_.file("notes.txt"), "the user's, beside");
    if (kind == Kind::kFiles) {
      write_file(app_ + "/" + std::string(kReleaseFiles),
                 "icons/32x32.png\ntidewick\ntidewick-desk\n");
      write_file(app_ + "/mine.txt", "the user's");
      write_file(app_ + "/icons/mine.png", "the user's icon");
    } else {
      // What the earlier release holds and the new one lacks: a library named
      // after its version, a folder of its own, its list of release files.
      fs::create_directories(app_ + "/plugins/old");
      write_file(app_ + "/libold.so.1", "old library");
      write_file(app_ + "/plugins/old/a.so", "old plugin");
      write_file(app_ + "/" + std::string(kReleaseFiles), "tidewick\ntidewick-desk\n");
      write_file(app_ + "/" + std::string(kInstallRecord),
                 std::string(kInstallRecordHeading) + "\n" + std::string(kReleaseFiles) +
                     "\nicons\nicons/32x32.png\nlibold.so.1\nplugins\nplugins/old\n"
                     "plugins/old/a.so\ntidewick\ntidewick-desk\n");
      ASSERT_TRUE(is_installer_folder(app_));
    }
    install_seams().refuse_exchange = kind == Kind::kSwapRefused;
  }

  Status install(const std::string& bytes) {
    // A file of its own: another process may be installing from the last one.
    const std::string file = outside_.file("release.tar.gz");
    fs::remove(file);
    write_file(file, bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = install_archive(fd, app_);
    ::close(fd);
    return result;
  }

  // Runs an install in a child process that ends with _exit at step `end_at`
  // (counted from 1), as a kill would; true when it reached that step.
  bool install_ended_at(const std::string& bytes, int end_at) {
    const pid_t child = ::fork();
    if (child == 0) {
      int steps = 0;
      install_seams().at_step = [&](std::string_view) {
        if (++steps == end_at) ::_exit(0);
        return true;
      };
      ::_exit(install(bytes) ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The steps an install takes, and the parent folder before and after it.
  struct Reference {
    std::vector<std::string> steps;
    std::map<std::string, std::string> before, after;
  };
  Reference reference(Kind kind) {
    make_old(kind);
    Reference ref;
    ref.before = snapshot(parent_.path());
    install_seams().at_step = [&](std::string_view step) {
      ref.steps.emplace_back(step);
      return true;
    };
    auto installed = install(release("new"));
    install_seams().at_step = nullptr;
    EXPECT_TRUE(installed) << installed.error();
    ref.after = snapshot(parent_.path());
    return ref;
  }

  // After the recovery: the old or the new release whole, the user's files as
  // they were, nothing of the install left; and a later update replaces every
  // file of the release.
  void expect_one_release(const Reference& ref) {
    const auto found = snapshot(parent_.path());
    EXPECT_TRUE(found == ref.before || found == ref.after)
        << "neither the old nor the new release:\n"
        << ::testing::PrintToString(found);
    EXPECT_TRUE(is_installer_folder(app_) || ref.before.count(".app/.tidewick-files") ||
                ref.before.count("app/.tidewick-files"));
    auto later = install(release("later"));
    ASSERT_TRUE(later) << later.error();
    for (const char* path : {"tidewick", "tidewick-desk", "tidewick-https", "icons/32x32.png",
                             "icons/current.png", "added.txt", "share/notes.txt"}) {
      EXPECT_EQ(read_file(app_ + "/" + path).rfind("later ", 0), 0u) << path;
    }
    if (ref.before.count("app/mine.txt")) {
      EXPECT_EQ(read_file(app_ + "/mine.txt"), "the user's");
      EXPECT_EQ(read_file(app_ + "/icons/mine.png"), "the user's icon");
    }
    EXPECT_EQ(read_file(parent_.file("notes.txt")), "the user's, beside");
  }

  testing::TempDir parent_, outside_;
  std::string app_ = parent_.file("app");
};

TEST_F(InstallInterruptedTest, AnInstallEndedAtAnyStepIsFinishedOrTakenBackAtTheNextStart) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    ASSERT_FALSE(ref.steps.empty());
    for (std::size_t step = 1; step <= ref.steps.size(); ++step) {
      SCOPED_TRACE("ended before step " + std::to_string(step) + ": " + ref.steps[step - 1]);
      make_old(kind.kind);
      ASSERT_TRUE(install_ended_at(release("new"), static_cast<int>(step)));
      // A new start from the folder.
      auto recovered = recover_install(app_);
      ASSERT_TRUE(recovered) << recovered.error();
      expect_one_release(ref);
    }
  }
}

// An installer's folder holds the new release and its record alone, whether
// it was swapped whole or updated file by file: nothing of the earlier one
// stays.
TEST_F(InstallInterruptedTest, AnInstallersFolderHoldsTheNewReleaseAloneWhicheverWayItIsUpdated) {
  const auto swapped = reference(Kind::kSwap).after;
  const auto by_file = reference(Kind::kSwapRefused).after;
  EXPECT_EQ(by_file, swapped);
  for (const char* earlier : {"app/libold.so.1", "app/plugins", "app/.tidewick-files"}) {
    EXPECT_EQ(by_file.count(earlier), 0u) << earlier;
  }
  EXPECT_TRUE(is_installer_folder(app_));
}

// A clean-up that fails (what an install unpacked or kept cannot be removed)
// leaves one release whole: it is logged and tried again by the next start or
// update, and blocks neither.
TEST_F(InstallInterruptedTest, ACleanUpThatFailsIsTriedAgainAndBlocksNothing) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    make_old(kind.kind);
    bool failing = true;
    install_seams().at_step = [&](std::string_view step) {
      return !(failing && step.starts_with("remove ."));
    };
    auto installed = install(release("new"));
    ASSERT_TRUE(installed) << installed.error();
    auto started = recover_install(app_);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
    EXPECT_EQ(is_installer_folder(app_), kind.kind != Kind::kFiles);
    installed = install(release("later"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(app_ + "/added.txt"), "later added");
    EXPECT_EQ(is_installer_folder(app_), kind.kind != Kind::kFiles);

    failing = false;
    started = recover_install(app_);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(testing::folder_entries(parent_.path()),
              (std::vector<std::string>{"app", "notes.txt"}));
    for (const auto& [path, what] : snapshot(app_)) {
      EXPECT_EQ(path.find(".tidewick-update-"), std::string::npos) << path;
      EXPECT_EQ(path.find(".tidewick-journal"), std::string::npos) << path;
      EXPECT_EQ(path.find(".tidewick-leftovers"), std::string::npos) << path;
    }
    EXPECT_EQ(read_file(app_ + "/tidewick"), "later launcher");
  }
}

// The recovery itself may be cut short as well (the Launcher killed again
// while it starts): the start after that finishes what it began.
TEST_F(InstallInterruptedTest, ARecoveryEndedAtAnyStepIsFinishedByTheStartAfter) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (std::size_t step = 1; step <= ref.steps.size(); ++step) {
      SCOPED_TRACE("install ended before step " + std::to_string(step) + ": " +
                   ref.steps[step - 1]);
      // The steps of the recovery from there.
      make_old(kind.kind);
      ASSERT_TRUE(install_ended_at(release("new"), static_cast<int>(step)));
      std::vector<std::string> recovery_steps;
      install_seams().at_step = [&](std::string_view name) {
        recovery_steps.emplace_back(name);
        return true;
      };
      ASSERT_TRUE(recover_install(app_));
      install_seams().at_step = nullptr;
      for (std::size_t end_at = 1; end_at <= recovery_steps.size(); ++end_at) {
        SCOPED_TRACE("recovery ended before step " + std::to_string(end_at) + ": " +
                     recovery_steps[end_at - 1]);
        make_old(kind.kind);
        ASSERT_TRUE(install_ended_at(release("new"), static_cast<int>(step)));
        const pid_t child = ::fork();
        if (child == 0) {
          int steps = 0;
          install_seams().at_step = [&](std::string_view) {
            if (++steps == static_cast<int>(end_at)) ::_exit(0);
            return true;
          };
          ::_exit(recover_install(app_) ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        auto recovered = recover_install(app_);
        ASSERT_TRUE(recovered) << recovered.error();
        expect_one_release(ref);
      }
    }
  }
}

// A step that fails (a full disk, a sync that reports an error, a rename the
// file system refuses) fails the install and takes it back at once; past the
// point where everything is in place, the install has succeeded.
TEST_F(InstallInterruptedTest, AStepThatFailsTakesTheInstallBack) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (std::size_t step = 1; step <= ref.steps.size(); ++step) {
      SCOPED_TRACE("failed at step " + std::to_string(step) + ": " + ref.steps[step - 1]);
      make_old(kind.kind);
      int steps = 0;
      install_seams().at_step = [&](std::string_view) { return ++steps != static_cast<int>(step); };
      auto installed = install(release("new"));
      install_seams().at_step = nullptr;
      if (installed) {
        // Only the clean-up was left; a start finishes it.
        ASSERT_TRUE(recover_install(app_));
        EXPECT_EQ(snapshot(parent_.path()), ref.after);
      } else if (installed.error().find("nothing was changed") != std::string::npos) {
        EXPECT_EQ(snapshot(parent_.path()), ref.before) << installed.error();
      } else {
        // The step failed while a swap the file system refused was being
        // taken back: the Launcher's folder is the old one, and a start
        // removes what is left.
        EXPECT_NE(installed.error().find("cannot exchange two folders"), std::string::npos)
            << installed.error();
        ASSERT_TRUE(recover_install(app_));
        EXPECT_EQ(snapshot(parent_.path()), ref.before) << installed.error();
      }
      expect_one_release(ref);
    }
  }
}

// Two Launchers from one folder: while one installs, the other's install
// fails at once with a text that says so, and its start leaves the live
// install alone.
TEST_F(InstallInterruptedTest, ASecondInstallIntoTheFolderFailsWhileOneRuns) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (const std::string held_at : {"make the scratch folder", "make the new folder",
                                      "place tidewick", "exchange the folders"}) {
      if (std::find(ref.steps.begin(), ref.steps.end(), held_at) == ref.steps.end()) continue;
      SCOPED_TRACE("the first install held at " + held_at);
      make_old(kind.kind);
      int reached[2], go_on[2];
      ASSERT_EQ(::pipe(reached), 0);
      ASSERT_EQ(::pipe(go_on), 0);
      const pid_t first = ::fork();
      if (first == 0) {
        install_seams().at_step = [&](std::string_view step) {
          if (step == held_at) {
            char byte = 1;
            (void)!::write(reached[1], &byte, 1);
            (void)!::read(go_on[0], &byte, 1);
          }
          return true;
        };
        ::_exit(install(release("new")) ? 0 : 1);
      }
      char byte = 0;
      ASSERT_EQ(::read(reached[0], &byte, 1), 1);
      const auto during = snapshot(parent_.path());
      auto second = install(release("other"));
      ASSERT_FALSE(second);
      EXPECT_NE(second.error().find("another tidewick Launcher is installing an update"),
                std::string::npos)
          << second.error();
      EXPECT_TRUE(recover_install(app_));
      EXPECT_EQ(snapshot(parent_.path()), during) << "the live install is left alone";
      ASSERT_EQ(::write(go_on[1], &byte, 1), 1);
      int status = 0;
      ::waitpid(first, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      for (int fd : {reached[0], reached[1], go_on[0], go_on[1]}) ::close(fd);
      EXPECT_EQ(snapshot(parent_.path()), ref.after);
    }
  }
}

// Quitting waits for a running install to end, within a bound.
TEST_F(InstallInterruptedTest, AQuitWaitsForTheInstallToEnd) {
  make_old(Kind::kFiles);
  const Reference ref = reference(Kind::kFiles);
  make_old(Kind::kFiles);
  std::atomic<bool> held{false}, release_it{false};
  install_seams().at_step = [&](std::string_view step) {
    if (step == "place tidewick") {
      held = true;
      while (!release_it) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  Status installed = Error{"not run"};
  std::thread installing([&] { installed = install(release("new")); });
  ASSERT_TRUE(testing::eventually([&] { return held.load(); }));
  EXPECT_TRUE(install_running());
  EXPECT_FALSE(wait_for_installs(std::chrono::milliseconds(50))) << "bounded";
  std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_it = true;
  }).detach();
  EXPECT_TRUE(wait_for_installs(std::chrono::seconds(10)));
  // What the quit finds: the install ended, the folder whole.
  EXPECT_FALSE(install_running());
  EXPECT_EQ(snapshot(parent_.path()), ref.after);
  installing.join();
  EXPECT_TRUE(installed);
}

}  // namespace
}  // namespace tidewick::platform

#endif
