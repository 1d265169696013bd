// The install's procedure against real temporary folders, with a double of
// the system's steps: exchanging two folders (three renames; a test runs one
// install at a time), syncs that only check the folder is there, locks by
// path, and an unpack that writes the release's files. A step can be made to
// fail, or the install cut short there as a kill would (an exception that no
// code of the install catches).
#include "update/install_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_app.h"
#include "update/install_folder.h"
#include "update/install_journal.h"

namespace tidewick::update {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"launcher.exe", "engine.exe"};

// Files by relative path; a path ending in "/" is a folder.
using Tree = std::map<std::string, std::string>;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_tree(const fs::path& dir, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    if (path.ends_with('/')) {
      fs::create_directories(dir / path);
      continue;
    }
    fs::create_directories((dir / path).parent_path());
    std::ofstream(dir / path, std::ios::binary) << content;
    if (std::find(kPrograms.begin(), kPrograms.end(), path) != kPrograms.end()) {
      fs::permissions(dir / path, fs::perms::owner_exec, fs::perm_options::add);
    }
  }
}

// Everything under `dir` as it stands, in the form write_tree takes.
Tree snapshot(const fs::path& dir) {
  Tree found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_directory()) {
      found[path + "/"] = "";
    } else {
      found[path] = read(entry.path());
    }
  }
  return found;
}

// What an install cut short by a kill leaves: nothing after the step runs.
struct CutShort {};

class FolderSystem final : public platform::InstallSystem {
 public:
  Tree release;
  bool exchanges = true;  // false: as a file system that cannot exchange two folders
  // Called with each step's name; false fails it. Unset: every step is taken.
  std::function<bool(std::string_view)> at_step;
  std::vector<std::string> steps;

  bool may_take(std::string_view step) override {
    steps.emplace_back(step);
    return !at_step || at_step(step);
  }
  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    if (!exchanges) return std::make_error_code(std::errc::operation_not_supported);
    std::error_code ec;
    const fs::path aside = a.parent_path() / "exchanging";
    fs::rename(a, aside, ec);
    if (!ec) fs::rename(b, a, ec);
    if (!ec) fs::rename(aside, b, ec);
    return ec;
  }
  std::error_code sync(const fs::path& dir, bool) override {
    return fs::is_directory(dir) ? std::error_code()
                                 : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  std::error_code write_new_file(const fs::path& path, std::string_view text) override {
    if (fs::exists(fs::symlink_status(path))) return std::make_error_code(std::errc::file_exists);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out ? std::error_code() : std::make_error_code(std::errc::io_error);
  }
  Result<platform::FolderLock> lock_folder(const fs::path& dir) override {
    if (!locked_.insert(dir.string()).second) {
      return Error{std::string(platform::kFolderBusy) + dir.string()};
    }
    return platform::FolderLock(std::make_unique<Hold>(locked_, dir.string()));
  }
  bool can_write(const fs::path&) override { return true; }
  Status unpack(const fs::path& into) override {
    write_tree(into, release);
    return ok_status();
  }
  std::uint64_t release_bytes() const override { return 0; }

 private:
  struct Hold final : platform::FolderHold {
    Hold(std::set<std::string>& in, std::string at) : locked(in), path(std::move(at)) {}
    ~Hold() override { locked.erase(path); }
    std::set<std::string>& locked;
    std::string path;
  };
  std::set<std::string> locked_;
};

enum class Kind { kFiles, kSwap, kSwapRefused };
struct KindCase {
  const char* why;
  Kind kind;
} const kKinds[] = {
    {"a folder of the user's, file by file", Kind::kFiles},
    {"the installer's folder, swapped whole", Kind::kSwap},
    {"the installer's folder where two folders cannot be exchanged", Kind::kSwapRefused},
};

const Tree kNew = {{"launcher.exe", "new launcher"}, {"engine.exe", "new engine"}, {"icons/", ""},
                   {"icons/a.png", "new icon"},      {"notes.txt", "new notes"},   {"share/", ""},
                   {"share/b.txt", "new b"}};

class InstallProcedureTest : public ::testing::Test {
 protected:
  // The earlier release in "app", with the user's files in it (where it is not
  // the installer's) and beside it.
  void make_old(Kind kind) {
    fs::remove_all(app_);
    Tree old = {{"launcher.exe", "old launcher"},
                {"engine.exe", "old engine"},
                {"icons/a.png", "old icon"}};
    if (kind == Kind::kFiles) {
      old[std::string(kReleaseFiles)] = "launcher.exe\nengine.exe\nicons/a.png\n";
      old["mine.txt"] = "the user's";
      old["notes.txt"] = "the user's notes";
    } else {
      old["plugins/old/a.so"] = "old plugin";
      old[std::string(kInstallRecord)] = std::string(kInstallRecordHeading) +
                                         "\nengine.exe\nicons\nicons/a.png\nlauncher.exe\n"
                                         "plugins\nplugins/old\nplugins/old/a.so\n";
    }
    write_tree(app_, old);
    write_tree(parent_, {{"beside.txt", "the user's, beside"}});
    system_.release = kNew;
    system_.exchanges = kind != Kind::kSwapRefused;
    system_.at_step = nullptr;
    system_.steps.clear();
  }

  Status install() {
    auto lock = system_.lock_folder(app_);
    if (!lock) return Error{lock.error()};
    return install_release(system_, app_, {"digest", kPrograms}, *lock);
  }

  // The parent folder before an install, during its trial and after the
  // release started, and the steps of each.
  struct Reference {
    Tree before, trial, after;
    std::vector<std::string> install_steps, started_steps, failed_steps;
  };
  Reference reference(Kind kind) {
    Reference ref;
    make_old(kind);
    ref.before = snapshot(parent_);
    EXPECT_TRUE(install());
    ref.install_steps = std::exchange(system_.steps, {});
    ref.trial = snapshot(parent_);
    EXPECT_TRUE(end_trial(system_, app_, TrialEnd::kStarted));
    ref.started_steps = std::exchange(system_.steps, {});
    ref.after = snapshot(parent_);
    make_old(kind);
    EXPECT_TRUE(install());
    system_.steps.clear();
    EXPECT_TRUE(end_trial(system_, app_, TrialEnd::kFailed));
    ref.failed_steps = std::exchange(system_.steps, {});
    EXPECT_EQ(snapshot(parent_), ref.before) << "a release that did not start leaves the earlier";
    return ref;
  }

  testing::TempDir temp_;
  fs::path parent_ = temp_.path(), app_ = parent_ / "app";
  FolderSystem system_;
};

// In a folder of the user's only the release's own files are replaced (its
// programs, and what its list names), the rest stays, and the list names what
// is placed; in an installer's folder, either way, nothing of the earlier
// release stays and the record names the new one alone.
TEST_F(InstallProcedureTest, TheReleaseTakesWhatIsItsOwnAndTheRestStays) {
  const Tree by_file = reference(Kind::kFiles).after;
  Tree expected = kNew;
  expected["notes.txt"] = "the user's notes";
  expected["mine.txt"] = "the user's";
  expected[std::string(kReleaseFiles)] = "engine.exe\nicons/a.png\nlauncher.exe\nshare/b.txt\n";
  Tree in_parent = {{"beside.txt", "the user's, beside"}, {"app/", ""}};
  for (const auto& [path, content] : expected) in_parent["app/" + path] = content;
  EXPECT_EQ(by_file, in_parent);

  const Reference swapped = reference(Kind::kSwap);
  EXPECT_EQ(reference(Kind::kSwapRefused).after, swapped.after);
  Tree installers = {{"beside.txt", "the user's, beside"}, {"app/", ""}};
  for (const auto& [path, content] : kNew) installers["app/" + path] = content;
  installers["app/" + std::string(kInstallRecord)] =
      std::string(kInstallRecordHeading) +
      "\nengine.exe\nicons\nicons/a.png\nlauncher.exe\nnotes.txt\nshare\nshare/b.txt\n";
  EXPECT_EQ(swapped.after, installers);
  EXPECT_TRUE(is_installer_folder(app_));
  // On trial, the earlier folder waits beside the new one.
  EXPECT_TRUE(std::any_of(swapped.trial.begin(), swapped.trial.end(), [](const auto& entry) {
    return entry.first.starts_with(".app.new-") && entry.first.ends_with("/launcher.exe") &&
           entry.second == "old launcher";
  })) << ::testing::PrintToString(swapped.trial);
}

// Something of the user's in the way of a release path stops the install
// before anything changes.
TEST_F(InstallProcedureTest, AFolderInTheWayOfAFileStopsTheInstallBeforeAnyChange) {
  make_old(Kind::kFiles);
  write_tree(app_, {{"share/", ""}, {"share/b.txt/", ""}});
  const Tree before = snapshot(parent_);
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("is in the way of the release's share/b.txt (a folder"),
            std::string::npos)
      << installed.error();
  EXPECT_NE(installed.error().find("nothing was changed"), std::string::npos);
  EXPECT_EQ(snapshot(parent_), before);
}

// Cut short before any step of an install or of either end of its trial, the
// next start finds the earlier release whole, or the new one once its trial's
// end says it started; a step that fails takes the install back.
TEST_F(InstallProcedureTest, AnInstallCutShortOrFailedAtAnyStepLeavesOneRelease) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.why);
    const Reference ref = reference(kind.kind);
    for (const std::optional<TrialEnd> end :
         {std::optional<TrialEnd>(), std::optional(TrialEnd::kStarted),
          std::optional(TrialEnd::kFailed)}) {
      const auto& steps = !end                         ? ref.install_steps
                          : *end == TrialEnd::kStarted ? ref.started_steps
                                                       : ref.failed_steps;
      ASSERT_FALSE(steps.empty());
      for (const bool fail : {false, true}) {
        for (std::size_t step = 0; step < steps.size(); ++step) {
          SCOPED_TRACE(std::string(fail ? "failed at " : "cut short before ") + steps[step] +
                       (end ? " in the trial's end" : " in the install"));
          make_old(kind.kind);
          if (end) {
            ASSERT_TRUE(install());
          }
          std::size_t taken = 0;
          system_.at_step = [&](std::string_view) {
            if (taken++ != step) return true;
            if (!fail) throw CutShort{};
            return false;
          };
          try {
            (void)(end ? end_trial(system_, app_, *end) : install());
          } catch (const CutShort&) {
          }
          system_.at_step = nullptr;
          ASSERT_TRUE(recover_install(system_, app_));
          const Tree found = snapshot(parent_);
          // A release on trial that nobody watches is taken back.
          if (end == TrialEnd::kStarted) {
            EXPECT_TRUE(found == ref.before || found == ref.after)
                << ::testing::PrintToString(found);
          } else {
            EXPECT_EQ(found, ref.before);
          }
          EXPECT_FALSE(fs::exists(app_ / kInstallJournal));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tidewick::update
