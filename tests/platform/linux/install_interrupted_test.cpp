// Updates cut short at every step: the process ends there without any
// clean-up (a kill, a power cut), a new start recovers, and the folder holds
// one release, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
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

// `text` with the letters that make each scratch folder's name its own
// replaced by "XXXXXX", and a journal's release digest (the archive's bytes
// hold the time it was made) by "...", so that two installs can be compared.
std::string plain_names(std::string text) {
  for (const std::string_view prefix : {".tidewick-update-", ".app.new-"}) {
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const auto letters = text.begin() + static_cast<std::ptrdiff_t>(at + prefix.size());
      if (text.end() - letters >= 6 && std::all_of(letters, letters + 6, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
          })) {
        text.replace(at + prefix.size(), 6, "XXXXXX");
      }
    }
  }
  constexpr std::string_view kRelease = "\nrelease\t";
  if (const auto at = text.find(kRelease); at != std::string::npos) {
    const auto from = at + kRelease.size(), end = text.find('\n', from);
    if (end != std::string::npos) text.replace(from, end - from, "...");
  }
  return text;
}

// Everything under `dir` as it stands: each path with its kind, permissions
// and content (a link's target).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = plain_names(entry.path().lexically_relative(dir).string());
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      found[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      found[path] = "folder " + mode;
    } else {
      found[path] = "file " + mode + ": " + plain_names(read_file(entry.path().string()));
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

// What is ended part-way: the install, or the end of its release's trial,
// started or failed, after a whole install.
enum class Ended { kInstall, kStarted, kFailed };
TrialOutcome outcome(Ended run) {
  return run == Ended::kStarted ? TrialOutcome::kStarted : TrialOutcome::kFailed;
}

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

  // On success the release is on trial, and this process holds its lock.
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

  // Runs `run` in a child process that ends with _exit at its step `end_at`
  // (counted from 1), as a kill would; true when it reached that step.
  bool ended_at(Ended run, int end_at) {
    const pid_t child = ::fork();
    if (child == 0) {
      int steps = 0;
      auto end_there = [&](std::string_view) {
        if (++steps == end_at) ::_exit(0);
        return true;
      };
      if (run == Ended::kInstall) {
        install_seams().at_step = end_there;
        ::_exit(install(release("new")) ? 1 : 2);
      }
      if (!install(release("new"))) ::_exit(3);
      install_seams().at_step = end_there;
      ::_exit(end_trial(app_, outcome(run)) ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The steps of an install and of either end of its trial, and the parent
  // folder before the install, during the trial and after its release has
  // started.
  struct Reference {
    std::map<Ended, std::vector<std::string>> steps;
    std::map<std::string, std::string> before, trial, after;
  };
  Reference reference(Kind kind) {
    Reference ref;
    auto record = [&](Ended run) {
      install_seams().at_step = [&ref, run](std::string_view step) {
        ref.steps[run].emplace_back(step);
        return true;
      };
    };
    make_old(kind);
    ref.before = snapshot(parent_.path());
    record(Ended::kInstall);
    auto installed = install(release("new"));
    EXPECT_TRUE(installed) << installed.error();
    ref.trial = snapshot(parent_.path());
    EXPECT_GE(trial_lock_fd(app_), 0);
    record(Ended::kStarted);
    auto ended = end_trial(app_, TrialOutcome::kStarted);
    EXPECT_TRUE(ended) << ended.error();
    EXPECT_EQ(trial_lock_fd(app_), -1);
    ref.after = snapshot(parent_.path());

    make_old(kind);
    install_seams().at_step = nullptr;
    installed = install(release("new"));
    EXPECT_TRUE(installed) << installed.error();
    record(Ended::kFailed);
    ended = end_trial(app_, TrialOutcome::kFailed);
    EXPECT_TRUE(ended) << ended.error();
    EXPECT_EQ(snapshot(parent_.path()), ref.before) << "a release that did not start leaves "
                                                       "exactly the earlier one";
    install_seams().at_step = nullptr;
    EXPECT_NE(ref.trial, ref.before);
    EXPECT_NE(ref.trial, ref.after);
    return ref;
  }

  // What a start finds where `run` was ended part-way: an install, or a
  // release that did not start, leaves the earlier release; a release that
  // started, the new one once the end of its trial is journaled.
  void expect_recovered(const Reference& ref, Ended run) {
    const auto found = snapshot(parent_.path());
    if (run == Ended::kStarted) {
      EXPECT_TRUE(found == ref.before || found == ref.after)
          << "neither the old nor the new release:\n"
          << ::testing::PrintToString(found);
    } else {
      EXPECT_EQ(found, ref.before) << "a release that has not started does not stay";
    }
  }

  // After the recovery: the old or the new release whole, the user's files as
  // they were, nothing of the install left; and a later update replaces every
  // file of the release.
  void expect_one_release(const Reference& ref) {
    const auto found = snapshot(parent_.path());
    EXPECT_TRUE(found == ref.before || found == ref.after)
        << "neither the old nor the new release:\n"
        << ::testing::PrintToString(found);
    EXPECT_TRUE(is_installer_folder(app_) || ref.before.count("app/.tidewick-files"));
    auto later = install(release("later"));
    ASSERT_TRUE(later) << later.error();
    auto started = end_trial(app_, TrialOutcome::kStarted);
    ASSERT_TRUE(started) << started.error();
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

struct RunCase {
  const char* why;
  const char* name;
  Ended run;
};
void PrintTo(const RunCase& run, std::ostream* out) { *out << run.why; }

const RunCase kRuns[] = {
    {"the install", "Install", Ended::kInstall},
    {"the end of a trial whose release started", "Started", Ended::kStarted},
    {"the end of a trial whose release did not start", "Failed", Ended::kFailed},
};

TEST_F(InstallInterruptedTest, AnInstallOrATrialEndedAtAnyStepIsFinishedOrTakenBackAtTheNextStart) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (const auto& run : kRuns) {
      SCOPED_TRACE(run.why);
      const auto& steps = ref.steps.at(run.run);
      ASSERT_FALSE(steps.empty());
      bool went_forward = false;
      for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("ended before step " + std::to_string(step) + ": " + steps[step - 1]);
        make_old(kind.kind);
        ASSERT_TRUE(ended_at(run.run, static_cast<int>(step)));
        // A new start from the folder.
        auto recovered = recover_install(app_);
        ASSERT_TRUE(recovered) << recovered.error();
        expect_recovered(ref, run.run);
        went_forward = went_forward || snapshot(parent_.path()) == ref.after;
        expect_one_release(ref);
      }
      EXPECT_EQ(went_forward, run.run == Ended::kStarted)
          << "a release that started stays once its trial's end is journaled";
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
    // The earlier release is not removed once the new one has started.
    auto installed = install(release("new"));
    ASSERT_TRUE(installed) << installed.error();
    auto ended = end_trial(app_, TrialOutcome::kStarted);
    ASSERT_TRUE(ended) << ended.error();
    auto started = recover_install(app_);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(read_file(app_ + "/tidewick"), "new launcher");
    EXPECT_EQ(is_installer_folder(app_), kind.kind != Kind::kFiles);
    // Nor the new release once it has not.
    installed = install(release("other"));
    ASSERT_TRUE(installed) << installed.error();
    ended = end_trial(app_, TrialOutcome::kFailed);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(read_file(app_ + "/added.txt"), "new added");
    EXPECT_EQ(is_installer_folder(app_), kind.kind != Kind::kFiles);
    // Nor what a failed install unpacked: the failure says so, and that the
    // folder is as it was otherwise.
    install_seams().at_step = [&](std::string_view step) {
      return !(failing && (step.starts_with("remove .") || step == "place tidewick-https" ||
                           step == "exchange the folders"));
    };
    installed = install(release("other"));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("which a later start or update removes"), std::string::npos)
        << installed.error();
    EXPECT_EQ(installed.error().find("could not be"), std::string::npos) << installed.error();
    EXPECT_EQ(read_file(app_ + "/added.txt"), "new added");
    install_seams().at_step = [&](std::string_view step) {
      return !(failing && step.starts_with("remove ."));
    };
    installed = install(release("later"));
    ASSERT_TRUE(installed) << installed.error();
    ended = end_trial(app_, TrialOutcome::kStarted);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(read_file(app_ + "/added.txt"), "later added");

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
// while it starts): the start after that finishes what it began. One test
// for each of the runs ended before it, each of them long.
class RecoveryEndedTest : public InstallInterruptedTest,
                          public ::testing::WithParamInterface<RunCase> {};

TEST_P(RecoveryEndedTest, ARecoveryEndedAtAnyStepIsFinishedByTheStartAfter) {
  const RunCase& run = GetParam();
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    {
      SCOPED_TRACE(run.why);
      const auto& steps = ref.steps.at(run.run);
      for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("ended before step " + std::to_string(step) + ": " + steps[step - 1]);
        // The steps of the recovery from there.
        make_old(kind.kind);
        ASSERT_TRUE(ended_at(run.run, static_cast<int>(step)));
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
          ASSERT_TRUE(ended_at(run.run, static_cast<int>(step)));
          const pid_t child = ::fork();
          if (child == 0) {
            int steps_taken = 0;
            install_seams().at_step = [&](std::string_view) {
              if (++steps_taken == static_cast<int>(end_at)) ::_exit(0);
              return true;
            };
            ::_exit(recover_install(app_) ? 1 : 2);
          }
          int status = 0;
          ::waitpid(child, &status, 0);
          ASSERT_TRUE(WIFEXITED(status));
          auto recovered = recover_install(app_);
          ASSERT_TRUE(recovered) << recovered.error();
          expect_recovered(ref, run.run);
          expect_one_release(ref);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AfterEachRun, RecoveryEndedTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& param) {
                           return std::string(param.param.name);
                         });

// A step that fails (a full disk, a sync that reports an error, a rename the
// file system refuses) fails the install and takes it back at once. A step
// of a trial's end that fails leaves the trial for a start to take back, or,
// past the point where the end is journaled, only a clean-up for later.
TEST_F(InstallInterruptedTest, AStepThatFailsTakesTheInstallBack) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (const auto& run : kRuns) {
      SCOPED_TRACE(run.why);
      const auto& steps = ref.steps.at(run.run);
      for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("failed at step " + std::to_string(step) + ": " + steps[step - 1]);
        make_old(kind.kind);
        if (run.run != Ended::kInstall) {
          ASSERT_TRUE(install(release("new")));
        }
        int steps_taken = 0;
        install_seams().at_step = [&](std::string_view) {
          return ++steps_taken != static_cast<int>(step);
        };
        auto done = run.run == Ended::kInstall ? install(release("new"))
                                               : end_trial(app_, outcome(run.run));
        install_seams().at_step = nullptr;
        if (run.run == Ended::kInstall && done) {
          // A clean-up failed (a swap refused, and what it unpacked beside
          // not removed): the release is on trial all the same.
          ASSERT_TRUE(end_trial(app_, TrialOutcome::kStarted));
        } else if (run.run == Ended::kInstall) {
          const auto& error = done.error();
          EXPECT_TRUE(error.find("nothing was changed") != std::string::npos ||
                      error.find("which a later start or update removes") != std::string::npos ||
                      error.find("cannot exchange two folders") != std::string::npos)
              << error;
          if (error.find("nothing was changed") != std::string::npos) {
            EXPECT_EQ(snapshot(parent_.path()), ref.before) << error;
          }
        }
        EXPECT_EQ(trial_lock_fd(app_), -1);
        // A start finishes what is left.
        auto recovered = recover_install(app_);
        ASSERT_TRUE(recovered) << recovered.error();
        if (run.run == Ended::kInstall && done) {
          EXPECT_EQ(snapshot(parent_.path()), ref.after);
        } else {
          expect_recovered(ref, run.run);
        }
        expect_one_release(ref);
      }
    }
  }
}

// A trial's release that nobody watches any more (the Launcher that installed
// it ended, and no watcher holds the folder's lock: it was killed, the power
// went) has not proven itself: a start takes it back. While a process holds
// the lock, a start from anywhere leaves the trial to it; a watcher that
// inherited the lock from the Launcher that installed ends the trial.
TEST_F(InstallInterruptedTest, ATrialIsTakenBackOnceNobodyWatchesIt) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);

    make_old(kind.kind);
    const pid_t installer = ::fork();
    if (installer == 0) ::_exit(install(release("new")) ? 0 : 1);
    int status = 0;
    ::waitpid(installer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(snapshot(parent_.path()), ref.trial);
    ASSERT_TRUE(recover_install(app_));
    EXPECT_EQ(snapshot(parent_.path()), ref.before) << "unwatched, taken back";

    // Held by this process: a start in another process, or in this one,
    // leaves it.
    make_old(kind.kind);
    ASSERT_TRUE(install(release("new")));
    const pid_t start = ::fork();
    if (start == 0) ::_exit(recover_install(app_) ? 0 : 1);
    ::waitpid(start, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(recover_install(app_));
    EXPECT_EQ(snapshot(parent_.path()), ref.trial) << "watched, left alone";
    // Another install from this process does not build on a release that has
    // not started: it takes it back first.
    ASSERT_TRUE(install(release("new")));
    EXPECT_EQ(snapshot(parent_.path()), ref.trial);
    ASSERT_TRUE(end_trial(app_, TrialOutcome::kStarted));
    EXPECT_EQ(snapshot(parent_.path()), ref.after);

    // The Launcher that installed ends and leaves its lock to a watcher.
    make_old(kind.kind);
    int go_on[2], ended[2];
    ASSERT_EQ(::pipe(go_on), 0);
    ASSERT_EQ(::pipe(ended), 0);
    const pid_t launcher = ::fork();
    if (launcher == 0) {
      if (!install(release("new")) || trial_lock_fd(app_) < 0) ::_exit(1);
      if (::fork() == 0) {
        // The watcher.
        char byte = 0;
        (void)!::read(go_on[0], &byte, 1);
        byte = end_trial(app_, TrialOutcome::kStarted) ? 1 : 0;
        (void)!::write(ended[1], &byte, 1);
        ::_exit(0);
      }
      ::_exit(0);
    }
    ::waitpid(launcher, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(recover_install(app_));
    EXPECT_EQ(snapshot(parent_.path()), ref.trial) << "watched, left alone";
    auto second = install(release("other"));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another tidewick Launcher is installing"), std::string::npos);
    ASSERT_EQ(::write(go_on[1], "x", 1), 1);
    char started = 0;
    ASSERT_EQ(::read(ended[0], &started, 1), 1);
    EXPECT_EQ(started, 1) << "the watcher ended the trial";
    for (int fd : {go_on[0], go_on[1], ended[0], ended[1]}) ::close(fd);
    EXPECT_EQ(snapshot(parent_.path()), ref.after);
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
      const auto& steps = ref.steps.at(Ended::kInstall);
      if (std::find(steps.begin(), steps.end(), held_at) == steps.end()) continue;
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
      EXPECT_EQ(snapshot(parent_.path()), ref.trial);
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
  EXPECT_EQ(snapshot(parent_.path()), ref.trial);
  installing.join();
  EXPECT_TRUE(installed);
  EXPECT_TRUE(end_trial(app_, TrialOutcome::kStarted));
}

}  // namespace
}  // namespace tidewick::platform

#endif
