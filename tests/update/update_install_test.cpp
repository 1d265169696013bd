// The whole update against a local HTTPS server: releases made by
// tools/release/make-release and signed by minisign, installed into a
// stand-in install folder, and the new version started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.h"
#include "update/update_test_support.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace tidewick::update {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::write_file;

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(www_ + "/launcher");
    server_ = std::make_unique<testing::UpdateServer>(www_);
    testing::make_stand_in_install(app_, "0.1.2");
    testing::make_stand_in_install(stage_.file("release"), "0.1.3");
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

  UpdateInfo checked_update() {
    auto update = check_for_update(settings_);
    if (!update) ADD_FAILURE() << update.error();
    if (!update || !*update) return {};
    return **update;
  }

  void expect_nothing_installed() {
    EXPECT_EQ(read_file(app_ + "/tidewick"), read_file(stage_.file("old-launcher")));
    EXPECT_EQ(folder_entries(apps_.path()), std::vector<std::string>{"tidewick"});
  }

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
  EXPECT_EQ(folder_entries(apps_.path()), std::vector<std::string>{"tidewick"});

  auto started = start_new_instance(settings_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(
      testing::eventually([&] { return read_file(app_ + "/started-version") == "0.1.3\n"; }));
}

TEST_F(UpdateInstallTest, InstallsALegacySignedRelease) {
  const std::string archive = publish(testing::test_secret_key());
  UpdateInfo update = checked_update();
  update.signature =
      testing::base64(testing::minisign_sign(archive, testing::test_secret_key(), true));
  auto installed = download_and_install(settings_, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(app_ + "/icons/32x32.png"), "icon of 0.1.3");
}

TEST_F(UpdateInstallTest, InstallsNothingUnlessTheReleaseVerifies) {
  write_file(stage_.file("old-launcher"), read_file(app_ + "/tidewick"));
  const auto [other_pub, other_key] = testing::generate_minisign_keys(stage_.path());

  // Signed with another key, published as usual.
  publish(other_key);
  const UpdateInfo by_other_key = checked_update();
  auto refused = download_and_install(settings_, by_other_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is signed with another key");
  expect_nothing_installed();

  const std::string archive = publish(testing::test_secret_key());
  const UpdateInfo good = checked_update();
  const std::string bytes = read_file(archive);
  std::string corrupted = bytes;
  corrupted[corrupted.size() / 2] ^= 0x20;
  write_file(www_ + "/launcher/corrupted.tar.gz", corrupted);
  write_file(www_ + "/launcher/truncated.tar.gz", bytes.substr(0, bytes.size() - 1));
  write_file(stage_.file("other.bin"), "another file");
  const std::string other_file_signature = testing::base64(
      testing::minisign_sign(stage_.file("other.bin"), testing::test_secret_key(), false));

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(download_and_install(settings_, UpdateInfo{"0.1.3", c.url, c.signature}));
    expect_nothing_installed();
  }
}

TEST_F(UpdateInstallTest, AReleaseOverTheSizeLimitIsRefusedWhileItDownloads) {
  const std::string archive = publish(testing::test_secret_key());
  const UpdateInfo update = checked_update();
  auto key = minisign::parse_public_key_base64(settings_.pubkey_base64);
  auto signature = minisign::parse_signature_base64(update.signature);
  ASSERT_TRUE(key && signature);
  testing::TempDir folder;
  // The limit is 2 GiB; one byte less than this release shows the same refusal.
  const std::uint64_t limit = read_file(archive).size() - 1;
  auto refused = download_verified(update.url, *key, *signature, folder.path(), limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is larger than " + std::to_string(limit) + " bytes");
  EXPECT_TRUE(folder_entries(folder.path()).empty());
}

TEST_F(UpdateInstallTest, RefusesAnOlderSignedReleaseOfferedAsANewerOne) {
  write_file(stage_.file("old-launcher"), read_file(app_ + "/tidewick"));
  // A genuine 0.1.1, signed by the release tool, served as if it were 0.1.3.
  const std::string old_archive =
      testing::make_release(stage_.file("release"), "0.1.1", testing::test_secret_key(),
                            server_->url("/launcher"), www_ + "/launcher");
  const UpdateInfo replayed{"0.1.3", server_->url("/launcher/tidewick-0.1.1-linux-x86_64.tar.gz"),
                            testing::base64(read_file(old_archive + ".minisig"))};
  auto refused = download_and_install(settings_, replayed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is signed as version 0.1.1, not 0.1.3");
  expect_nothing_installed();
}

}  // namespace
}  // namespace tidewick::update
