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

// Each field is derived from the version, so the URL noted by an install tells which release it
// was given.
update::UpdateInfo release(const std::string& version) {
  return {version, "https://updates.invalid/tidewick-" + version + ".tar.gz", "sig-" + version};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() {
    // Answers come from `checks_` in the order queued. Every check needs a next_check before it,
    // as front() on an empty deque is undefined.
    steps_.check = [this](const update::UpdateSettings&) {
      std::lock_guard lock(mutex_);
      auto next = std::move(checks_.front());
      checks_.pop_front();
      return next;
    };
    steps_.install = [this](const update::UpdateSettings&, const update::UpdateInfo& update) {
      std::shared_future<void> gate;
      {
        // The gate is copied under the lock but waited for outside it. Waiting with the lock held
        // would block the test's own calls to next_check and installed() for as long as the gate
        // is closed.
        std::lock_guard lock(mutex_);
        gate = install_gate_;
      }
      gate.wait();
      std::lock_guard lock(mutex_);
      // Noted only after the gate has opened, so a held install does not count as installed yet.
      installed_.push_back(update.url);
      return ok_status();
    };
    app_.on_main([&] {
      service_ = std::make_unique<UpdateService>(
          app_, [this](int code) { exits_.push_back(code); }, update::UpdateSettings{}, steps_);
    });
  }
  ~UpdateServiceTest() override {
    // The service is made and destroyed on the application's main thread, and while `app_` still
    // exists, since it was given a reference to it.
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
    // An answer without an offer, such as null or an empty object, becomes an install request that
    // names none.
    if (answer_of_check.is_object() && answer_of_check.contains("offer")) {
      offer = answer_of_check["offer"].get<std::int64_t>();
    }
    return answer([&](Reply reply) { service_->download_and_install(offer, std::move(reply)); });
  }

  // The install's answer, when it comes.
  std::future<CommandResult> start_install(const json& answer_of_check) {
    // Shared because the answer may come after this function has returned; the callback then keeps
    // the promise alive. The caller gets the future at once and can act while the install is held.
    auto answered = std::make_shared<std::promise<CommandResult>>();
    const std::int64_t offer = answer_of_check["offer"].get<std::int64_t>();
    app_.on_main([&] {
      service_->download_and_install(
          offer, [answered](CommandResult result) { answered->set_value(std::move(result)); });
    });
    return answered->get_future();
  }

  CommandResult answer(const std::function<void(Reply)>& call) {
    std::promise<CommandResult> answered;
    app_.on_main(
        [&] { call([&](CommandResult result) { answered.set_value(std::move(result)); }); });
    // Blocks until the reply has come, which is why the callbacks can refer to the local promise.
    // If no reply ever came, the test would hang here.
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
  // Open from the start: the promise is already fulfilled, so installs pass straight through
  // unless a test puts in a gate of its own.
  std::shared_future<void> install_gate_ = [] {
    std::promise<void> open;
    open.set_value();
    return open.get_future().share();
  }();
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

  // The offer from the first check must outlive both later checks, the one that failed and the one
  // that found nothing.
  const CommandResult installed = install(silent.value);
  ASSERT_TRUE(installed.ok) << installed.error;
  // The local `installed` hides the method of the same name, hence `this->`.
  EXPECT_EQ(this->installed(), std::vector<std::string>{release("0.1.3").url});
}

TEST_F(UpdateServiceTest, OneInstallAtATimeAndNoOlderReleaseOverANewerOne) {
  next_check(std::optional(release("0.1.4")));
  next_check(std::optional(release("0.1.3")));
  // Declarators are initialized from left to right, so the button's check takes 0.1.4 from the
  // queue and the silent one 0.1.3.
  const CommandResult button = check(), silent = check();
  ASSERT_TRUE(button.ok && silent.ok);
  EXPECT_NE(button.value["offer"], silent.value["offer"]);

  // The button's install of 0.1.4 is still downloading when the silent path,
  // whose check found 0.1.3, asks to install.
  std::promise<void> downloaded;
  {
    // Replaced before the install starts, because the install step reads the gate once and then
    // waits on that copy.
    std::lock_guard lock(mutex_);
    install_gate_ = downloaded.get_future().share();
  }
  auto newer = start_install(button.value);
  // Returns while the first install still waits at its gate, so the refusal has to come at once
  // rather than after a wait for its turn.
  const CommandResult meanwhile = install(silent.value);
  EXPECT_FALSE(meanwhile.ok);
  EXPECT_EQ(meanwhile.error, "an update is already being installed");
  downloaded.set_value();
  EXPECT_TRUE(newer.get().ok);

  // Once installed, no other offer is left to put an older release on top.
  for (const json& offer : {silent.value, button.value, json::object(), json{{"offer", 999}}}) {
    SCOPED_TRACE(offer.dump());
    // In turn: an older release's offer, the offer already used, no offer at all, and a number
    // that no check gave out. All four are refused with the same error.
    const CommandResult refused = install(offer);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "no update was found to install");
  }
  // A single entry shows that none of the refused requests reached the install step.
  EXPECT_EQ(installed(), std::vector<std::string>{release("0.1.4").url});
}

TEST_F(UpdateServiceTest, AnInstallThatEndsAfterTheServiceIsGone_AnswersNothingAndTouchesNothing) {
  next_check(std::optional(release("0.1.4")));
  const CommandResult found = check();
  ASSERT_TRUE(found.ok);
  std::promise<void> downloaded;
  {
    std::lock_guard lock(mutex_);
    install_gate_ = downloaded.get_future().share();
  }
  // The answer holds `held` until its task on the main thread has run.
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> answer_pending = held;
  std::optional<CommandResult> answered;
  app_.on_main([&] {
    service_->download_and_install(found.value["offer"].get<std::int64_t>(),
                                   [&answered, held](CommandResult result) { answered = result; });
  });
  held.reset();
  // As run_launcher ends while a download runs: the service goes, the work
  // goes on and hands its result to the main thread.
  app_.on_main([&] { service_.reset(); });
  downloaded.set_value();
  ASSERT_TRUE(testing::eventually([&] { return answer_pending.expired(); }));
  app_.on_main([] {});
  EXPECT_FALSE(answered);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(installed(), std::vector<std::string>{release("0.1.4").url});
}

}  // namespace
}  // namespace tidewick::shell
