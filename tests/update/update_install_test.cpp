// The whole update against a local HTTPS server: releases made by
// tools/release/make-release and signed by minisign, installed into a
// stand-in install folder, and the new version started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/linux/archive_install.h"
#include "support/test_app.h"
#include "update/update_test_support.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace tidewick::update {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::tree;
using testing::write_file;

// Each test gets its own web root, install folder and stage, so no state passes from one to the
// next. SetUp puts 0.1.2 in app_ and an unpacked 0.1.3 in stage_, starts the server and aims
// settings_ at both. A test then publishes the staged release, asks for the update and installs
// it, and file contents tell which version is in place.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // publish() writes the release into this folder, and the endpoint below reads latest.json from
    // it.
    std::filesystem::create_directories(www_ + "/launcher");
    server_ = std::make_unique<testing::UpdateServer>(www_);
    testing::make_stand_in_install(app_, "0.1.2");
    testing::make_stand_in_install(stage_.file("release"), "0.1.3");
    // The build's settings supply the rest, the public key among them; only the endpoint, version
    // and folder are replaced for the test.
    settings_ = build_update_settings();
    settings_.endpoint = server_->url("/launcher/latest.json");
    settings_.current_version = "0.1.2";
    settings_.install_dir = app_;
  }

  // Publishes the 0.1.3 release signed with `secret_key`; the archive's path.
  std::string publish(const std::string& secret_key) {
    return testing::make_release(stage_.file("release"), "0.1.3", secret_key,
                                 server_->url("/launcher"), www_ + "/launcher");
  }

  // A failed check is recorded as a test failure, but the test goes on. When the check succeeds
  // and offers no update, the empty UpdateInfo comes back without a failure here, so the caller's
  // own expectations have to notice it.
  UpdateInfo checked_update() {
    auto update = check_for_update(settings_);
    if (!update) ADD_FAILURE() << update.error();
    if (!update || !*update) return {};
    return **update;
  }

  // The test must first save the installed Launcher as "old-launcher" in stage_. The second check
  // looks beside the install folder, where a half-finished update would show as an extra name.
  void expect_nothing_installed() {
    EXPECT_EQ(read_file(app_ + "/tidewick"), read_file(stage_.file("old-launcher")));
    EXPECT_EQ(folder_entries(apps_.path()), std::vector<std::string>{"tidewick"});
  }

  // The order of declaration matters: www_ and app_ are built from the folders above them. Members
  // are destroyed in reverse, so the server goes before the folder it serves.
  testing::TempDir web_root_, apps_, stage_;
  std::string www_ = web_root_.file("www");
  std::string app_ = apps_.file("tidewick");
  std::unique_ptr<testing::UpdateServer> server_;
  UpdateSettings settings_;
};

TEST_F(UpdateInstallTest, InstallsAPublishedReleaseAndStartsTheNewVersion) {
  publish(testing::test_secret_key());
  const UpdateInfo update = checked_update();
  EXPECT_EQ(update.version, "0.1.3");

  auto installed = download_and_install(settings_, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(app_ + "/icons/32x32.png"), "icon of 0.1.3");
  // Shows that neither the earlier release nor a working folder stays beside the install.
  EXPECT_EQ(folder_entries(apps_.path()), std::vector<std::string>{"tidewick"});

  auto started = start_new_instance(settings_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(
      testing::eventually([&] { return read_file(app_ + "/started-version") == "0.1.3\n"; }));
}

TEST_F(UpdateInstallTest, InstallsALegacySignedRelease) {
  const std::string archive = publish(testing::test_secret_key());
  UpdateInfo update = checked_update();
  // The check has already run, so only this copy of the update changes. The field holds the whole
  // signature file in base64, here one made in minisign's legacy form.
  update.signature =
      testing::base64(testing::minisign_sign(archive, testing::test_secret_key(), true));
  auto installed = download_and_install(settings_, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(app_ + "/icons/32x32.png"), "icon of 0.1.3");
}

TEST_F(UpdateInstallTest, InstallsNothingUnlessTheReleaseVerifies) {
  // Saved before the first attempt, because expect_nothing_installed() compares the Launcher with
  // this copy after each refusal.
  write_file(stage_.file("old-launcher"), read_file(app_ + "/tidewick"));
  const auto [other_pub, other_key] = testing::generate_minisign_keys(stage_.path());

  // Signed with another key, published as usual.
  publish(other_key);
  // Checking for the update does not turn this release away: the refusal is expected from
  // download_and_install(), which has the archive and its signature to compare with the build's
  // key.
  const UpdateInfo by_other_key = checked_update();
  auto refused = download_and_install(settings_, by_other_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is signed with another key");
  expect_nothing_installed();

  // The same version gives the same archive name, so this release takes the place of the one
  // signed with the other key.
  const std::string archive = publish(testing::test_secret_key());
  const UpdateInfo good = checked_update();
  const std::string bytes = read_file(archive);
  std::string corrupted = bytes;
  // Flips one bit of the middle byte, for example 0x41 to 0x61. The length stays the same, so only
  // the content can give it away.
  corrupted[corrupted.size() / 2] ^= 0x20;
  write_file(www_ + "/launcher/corrupted.tar.gz", corrupted);
  write_file(www_ + "/launcher/truncated.tar.gz", bytes.substr(0, bytes.size() - 1));
  write_file(stage_.file("other.bin"), "another file");
  // A genuine signature by the right key, but for other bytes: the key alone must not be enough.
  const std::string other_file_signature = testing::base64(
      testing::minisign_sign(stage_.file("other.bin"), testing::test_secret_key(), false));

  // Apart from the plain HTTP one, each case spoils either the address or the signature and takes
  // the other from the good release, so a refusal has one cause.
  struct Case {
    const char* why;
    std::string url;
    std::string signature;
  } cases[] = {
      {"corrupted installer", server_->url("/launcher/corrupted.tar.gz"), good.signature},
      {"truncated installer", server_->url("/launcher/truncated.tar.gz"), good.signature},
      {"truncated signature", good.url, good.signature.substr(0, good.signature.size() / 2)},
      {"signature of another file", good.url, other_file_signature},
      {"installer not found", server_->url("/launcher/missing.tar.gz"), good.signature},
      {"installer over plain HTTP",
       "http://127.0.0.1:" + std::to_string(server_->port()) + "/launcher/corrupted.tar.gz",
       good.signature},
  };
  // Only the refusal is checked, not its text. The folder is checked after each case, so a change
  // is reported under the case that made it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(download_and_install(settings_, UpdateInfo{"0.1.3", c.url, c.signature}));
    expect_nothing_installed();
  }
}

TEST_F(UpdateInstallTest, AReleaseOverTheSizeLimitIsRefusedWhileItDownloads) {
  const std::string archive = publish(testing::test_secret_key());
  const UpdateInfo update = checked_update();
  // download_verified() takes a parsed key and signature, so the test does the parsing that
  // download_and_install() is spared from its caller.
  auto key = minisign::parse_public_key_base64(settings_.pubkey_base64);
  auto signature = minisign::parse_signature_base64(update.signature);
  ASSERT_TRUE(key && signature);
  // A new, empty folder, so that the last check can show that no partial download stays behind.
  testing::TempDir folder;
  // The limit is 2 GiB; one byte less than this release shows the same refusal.
  const std::uint64_t limit = read_file(archive).size() - 1;
  auto refused = download_verified(update.url, *key, *signature, folder.path(), limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is larger than " + std::to_string(limit) + " bytes");
  EXPECT_TRUE(folder_entries(folder.path()).empty());
}

// The signature is valid for the archive, so the refusal has to come from the version that was
// signed, compared with the version offered.
TEST_F(UpdateInstallTest, RefusesAnOlderSignedReleaseOfferedAsANewerOne) {
  write_file(stage_.file("old-launcher"), read_file(app_ + "/tidewick"));
  // A genuine 0.1.1, signed by the release tool, served as if it were 0.1.3.
  const std::string old_archive =
      testing::make_release(stage_.file("release"), "0.1.1", testing::test_secret_key(),
                            server_->url("/launcher"), www_ + "/launcher");
  // Built by hand instead of through checked_update(), to pair the version 0.1.3 with the address
  // and signature of 0.1.1. The signature file is the one left beside the archive by the release
  // tool.
  const UpdateInfo replayed{"0.1.3", server_->url("/launcher/tidewick-0.1.1-linux-x86_64.tar.gz"),
                            testing::base64(read_file(old_archive + ".minisig"))};
  auto refused = download_and_install(settings_, replayed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is signed as version 0.1.1, not 0.1.3");
  expect_nothing_installed();
}

// Where the Launcher may find itself: the installer's folder, or any folder a
// user put it in. Whatever else is there is the user's and stays as it was.
TEST_F(UpdateInstallTest, AnUpdateReplacesOnlyTheReleaseFilesOutsideTheInstallersFolder) {
  namespace fs = std::filesystem;
  // One release serves all the cases below; only the folder being updated differs.
  publish(testing::test_secret_key());
  const UpdateInfo update = checked_update();
  // Folders are listed as well as files, so "icons" is an entry of its own beside
  // "icons/32x32.png".
  std::set<std::string> release_tree = tree(stage_.file("release"));
  release_tree.insert("uninstall");  // every release carries it

  // Two of these have the name of a release file but another path, and one lies in a folder shared
  // with the release. An update that matched by file name, or replaced whole folders, would lose
  // them.
  const std::map<std::string, std::string> user_files = {
      {"notes.txt", "the user's notes"},
      {"docs/tidewick", "a file named like the Launcher, in a folder of the user's"},
      {"docs/icons/32x32.png", "the user's own icon"},
      {"icons/mine.png", "the user's file in a folder the release also has"},
  };
  auto put_user_files = [&](const std::string& dir) {
    for (const auto& [path, content] : user_files) {
      fs::create_directories(fs::path(dir + "/" + path).parent_path());
      write_file(dir + "/" + path, content);
    }
  };
  // The record is a heading and then one path per line. The tree is read before the record is
  // written, so it does not list itself, and files put there afterwards are not in it either.
  auto write_record = [](const std::string& dir) {
    std::string record = std::string(platform::kInstallRecordHeading) + "\n";
    for (const auto& path : tree(dir)) record += path + "\n";
    write_file(dir + "/" + std::string(platform::kInstallRecord), record);
  };

  // The programs alone, copied into a folder of the user's that has an
  // "uninstall" and an icon of the user's own, named as the release's are.
  const std::map<std::string, std::string> own_names = {
      {"uninstall", "#!/bin/sh\n# the user's own script\n"},
      {"icons/32x32.png", "the user's own icon"},
  };

  struct Case {
    const char* why;
    // Makes the folder holding version 0.1.2; returns the path the Launcher runs from.
    std::function<std::string(const std::string& parent)> make;
    // Used twice: to check the contents after the update, and to work out which paths may be there
    // beside the release's.
    std::map<std::string, std::string> users;  // the user's files there, to stay as they are
    // False only where the install folder itself is read-only, and then a refusal is expected.
    // With a read-only parent the update must still succeed.
    bool writable = true;
  } cases[] = {
      {"the installer's folder",
       [&](const std::string& parent) {
         testing::make_stand_in_install(parent + "/tidewick", "0.1.2");
         write_record(parent + "/tidewick");
         return parent + "/tidewick";
       },
       {}},
      {"the installer's folder, where the user has put files since",
       [&](const std::string& parent) {
         testing::make_stand_in_install(parent + "/tidewick", "0.1.2");
         write_record(parent + "/tidewick");
         // Comes after write_record(), so that the record does not claim the user's files for the
         // installer.
         put_user_files(parent + "/tidewick");
         return parent + "/tidewick";
       },
       user_files},
      {"the installer's folder, in a folder the user cannot write",
       [&](const std::string& parent) {
         // The parent is made read-only last, since the folder has to be built first. From then on
         // nothing can be created or renamed beside the install, so the release has to go in
         // without swapping the folder.
         testing::make_stand_in_install(parent + "/data/tidewick", "0.1.2");
         write_record(parent + "/data/tidewick");
         ::chmod((parent + "/data").c_str(), 0555);
         return parent + "/data/tidewick";
       },
       {}},
      {"a folder of the user's own files beside the programs",
       [&](const std::string& parent) {
         testing::make_stand_in_install(parent + "/Downloads", "0.1.2");
         put_user_files(parent + "/Downloads");
         return parent + "/Downloads";
       },
       user_files},
      {"the programs alone among the user's files of the release's names",
       [&](const std::string& parent) {
         const std::string bin = parent + "/bin";
         testing::make_stand_in_install(parent + "/unpacked", "0.1.2");
         fs::create_directories(bin + "/icons");
         for (const char* program : {"tidewick", "tidewick-desk", "tidewick-https"}) {
           fs::copy_file(parent + "/unpacked/" + program, bin + "/" + program);
         }
         fs::remove_all(parent + "/unpacked");
         for (const auto& [path, content] : own_names) write_file(bin + "/" + path, content);
         return bin;
       },
       own_names},
      {"a folder the user cannot write",
       [&](const std::string& parent) {
         // Only the top folder becomes read-only; "icons" inside it keeps its own permissions. An
         // update that began there before noticing would leave a new icon behind, which the icon
         // check below would show.
         testing::make_stand_in_install(parent + "/bin", "0.1.2");
         put_user_files(parent + "/bin");
         ::chmod((parent + "/bin").c_str(), 0555);
         return parent + "/bin";
       },
       user_files, false},
      {"a folder in a folder the user cannot write",
       [&](const std::string& parent) {
         testing::make_stand_in_install(parent + "/opt/tidewick", "0.1.2");
         put_user_files(parent + "/opt/tidewick");
         ::chmod((parent + "/opt").c_str(), 0555);
         return parent + "/opt/tidewick";
       },
       user_files},
      {"a folder reached through a symbolic link",
       [&](const std::string& parent) {
         testing::make_stand_in_install(parent + "/real", "0.1.2");
         put_user_files(parent + "/real");
         // The target is relative to the link's own folder, so "linked" leads to "real" beside it.
         fs::create_directory_symlink("real", parent + "/linked");
         return parent + "/linked";
       },
       user_files},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir parent;
    settings_.install_dir = c.make(parent.path());
    // Taken after the case has built its folder, so any later difference comes from the update.
    const std::set<std::string> parent_before = tree(parent.path());
    const std::string record = std::string(platform::kInstallRecord);
    const bool recorded = fs::exists(settings_.install_dir + "/" + record);

    Status installed = ok_status();
    // Root could write into the read-only folders, which would defeat those cases. The call
    // returns only when the work is done, so `installed` is set by then.
    testing::run_as_a_user([&] { installed = download_and_install(settings_, update); });
    // For the checks and the clean-up.
    ::chmod(settings_.install_dir.c_str(), 0755);
    ::chmod(fs::path(settings_.install_dir).parent_path().c_str(), 0755);

    // Checked for refused and successful updates alike.
    for (const auto& [path, content] : c.users) {
      EXPECT_EQ(read_file(settings_.install_dir + "/" + path), content) << path;
    }
    if (!c.writable) {
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().find("cannot write to the Launcher's folder"), std::string::npos)
          << installed.error();
      EXPECT_EQ(tree(parent.path()), parent_before) << "nothing was added or removed";
      // The trees compare names only; this shows that the content was not replaced either.
      EXPECT_EQ(read_file(settings_.install_dir + "/icons/32x32.png"), "icon of 0.1.2");
      continue;
    }
    ASSERT_TRUE(installed) << installed.error();
    // On trial until the new release has started; then the earlier one goes.
    EXPECT_GE(platform::trial_lock_fd(settings_.install_dir), 0);
    // Has to come before the checks of what is left, as the earlier release is kept until the
    // trial ends.
    ASSERT_TRUE(platform::end_trial(settings_.install_dir, platform::TrialOutcome::kStarted));
    std::set<std::string> expected = release_tree;
    for (const auto& [path, content] : c.users) {
      // Adds the path and each folder above it: "docs/icons/32x32.png" also gives "docs/icons" and
      // "docs". The parent of "docs" is empty, which ends the loop.
      for (fs::path p = path; !p.empty(); p = p.parent_path()) expected.insert(p.string());
    }
    if (recorded) expected.insert(record);  // kept, or written anew for a swapped folder
    EXPECT_EQ(tree(settings_.install_dir), expected) << "nothing else left in the folder";
    if (recorded && c.users.empty()) {
      // Swapped or not, the installer's folder stays the installer's: its
      // record names every file the update added, and uninstall removes it.
      EXPECT_TRUE(platform::is_installer_folder(settings_.install_dir));
    }
    EXPECT_EQ(read_file(settings_.install_dir + "/tidewick"),
              read_file(stage_.file("release/tidewick")));
    EXPECT_EQ(read_file(settings_.install_dir + "/icons/128x128.png"), "icon of 0.1.3");
    // Where the user has an icon of this name, theirs stays, as checked above; the 128x128 icon
    // then shows that the release's icons arrived.
    if (!c.users.count("icons/32x32.png")) {
      EXPECT_EQ(read_file(settings_.install_dir + "/icons/32x32.png"), "icon of 0.1.3");
    }
    // The case is picked by the wording of `why`, so its description has to keep these words.
    if (std::string(c.why).find("symbolic link") != std::string::npos) {
      EXPECT_TRUE(fs::is_symlink(settings_.install_dir)) << "the link stays a link";
    }
    std::set<std::string> beside = tree(parent.path());
    // Keeps only the names directly in the parent: "opt" stays, "opt/tidewick" goes. erase()
    // returns the next position, so the loop must not advance again.
    for (auto it = beside.begin(); it != beside.end();) {
      it = it->find('/') == std::string::npos ? std::next(it) : beside.erase(it);
    }
    std::set<std::string> top_before;
    for (const auto& path : parent_before) {
      if (path.find('/') == std::string::npos) top_before.insert(path);
    }
    EXPECT_EQ(beside, top_before) << "nothing left beside the folder";

    // Comes last because the started Launcher writes "started-version" into the folder, which the
    // comparison of trees would count as a leftover.
    auto started = start_new_instance(settings_);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(testing::eventually([&] {
      return read_file(settings_.install_dir + "/started-version") == "0.1.3\n";
    })) << "the Launcher starts as the new version";
  }
}

}  // namespace
}  // namespace tidewick::update
