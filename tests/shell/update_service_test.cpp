// The page's two update paths (the silent check at start and the update
// button) side by side: each install acts on what its own check found.
#include "shell/update_service.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "support/test_app.h"

namespace tidewick::shell {
namespace {

using nlohmann::json;

update::UpdateInfo release(const std::string& version) {
  return {version, "https://updates.invalid/tidewick-" + version + ".tar.gz", "sig-" + version};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() {
    steps_.check = [this](const update::UpdateSettings&) {
      std::lock_guard lock(mutex_);
      auto next = std::move(checks_.front());
      checks_.pop_front();
      return next;
    };
    steps_.install = [this](const update::UpdateSettings&, const update::UpdateInfo& update) {
      std::lock_guard lock(mutex_);
      installed_.push_back(update.url);
      return ok_status();
    };
    app_.on_main([&] {
      service_ = std::make_unique<UpdateService>(
          app_, [this](int code) { exits_.push_back(code); }, update::UpdateSettings{}, steps_);
    });
  }
  ~UpdateServiceTest() override {
    app_.on_main([&] { service_.reset(); });
  }

  // The next check finds `found` (or fails with its error).
  void next_check(Result<std::optional<update::UpdateInfo>> found) {
    std::lock_guard lock(mutex_);
    checks_.push_back(std::move(found));
  }

  CommandResult check() {
    return answer([&](Reply reply) { service_->check(std::move(reply)); });
  }
  CommandResult install(const json& answer_of_check) {
    std::optional<std::int64_t> offer;
    if (answer_of_check.is_object() && answer_of_check.contains("offer")) {
      offer = answer_of_check["offer"].get<std::int64_t>();
    }
    return answer([&](Reply reply) { service_->download_and_install(offer, std::move(reply)); });
  }

  CommandResult answer(const std::function<void(Reply)>& call) {
    std::promise<CommandResult> answered;
    app_.on_main(
        [&] { call([&](CommandResult result) { answered.set_value(std::move(result)); }); });
    return answered.get_future().get();
  }

  std::vector<std::string> installed() {
    std::lock_guard lock(mutex_);
    return installed_;
  }

  testing::TestApp app_;
  UpdateSteps steps_;
  std::unique_ptr<UpdateService> service_;
  std::mutex mutex_;
  std::deque<Result<std::optional<update::UpdateInfo>>> checks_;
  std::vector<std::string> installed_;
  std::vector<int> exits_;
};

TEST_F(UpdateServiceTest, ACheckThatFailsMeanwhileDoesNotTakeAnotherPathsUpdate) {
  next_check(std::optional(release("0.1.3")));
  next_check(Error{"the update server answered HTTP 503"});
  next_check(std::optional<update::UpdateInfo>());

  const CommandResult silent = check();  // the silent check at start
  ASSERT_TRUE(silent.ok);
  EXPECT_EQ(silent.value["version"], "0.1.3");
  const CommandResult button = check();  // the button, before the silent path installs
  EXPECT_FALSE(button.ok);
  EXPECT_EQ(check().value, json(nullptr));  // and again: nothing newer now

  const CommandResult installed = install(silent.value);
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(this->installed(), std::vector<std::string>{release("0.1.3").url});
}

TEST_F(UpdateServiceTest, EachInstallActsOnItsOwnCheckOnceAndOnlyOnWhatWasOffered) {
  next_check(std::optional(release("0.1.3")));
  next_check(std::optional(release("0.1.4")));
  const CommandResult first = check(), second = check();
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value["offer"], second.value["offer"]);

  EXPECT_TRUE(install(second.value).ok);
  EXPECT_TRUE(install(first.value).ok);
  EXPECT_EQ(installed(), (std::vector<std::string>{release("0.1.4").url, release("0.1.3").url}));

  for (const json& offer : {second.value, json::object(), json{{"offer", 999}}}) {
    SCOPED_TRACE(offer.dump());
    const CommandResult refused = install(offer);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "no update was found to install");
  }
  EXPECT_EQ(installed().size(), 2u);
}

}  // namespace
}  // namespace tidewick::shell
