// Lifetime tokens: work finds its owner gone and does nothing, and an owner
// ending on one thread waits for a call running under a token on another.
#include "runtime/lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tidewick::runtime {
namespace {

TEST(LifetimeTest, ATokenReachesItsOwnerUntilItEnds_ThenNeverAgain) {
  Lifetime lifetime;
  const LifetimeToken before = lifetime.token();
  int calls = 0;
  EXPECT_TRUE(before.alive());
  EXPECT_TRUE(before.run_if_alive([&] { ++calls; }));
  lifetime.end();
  // Tokens made before and after the end, and one never given an owner.
  for (const LifetimeToken& token : {before, lifetime.token(), LifetimeToken()}) {
    EXPECT_FALSE(token.alive());
    EXPECT_FALSE(token.run_if_alive([&] { ++calls; }));
  }
  EXPECT_EQ(calls, 1);
}

TEST(LifetimeTest, AnOwnerDestroyedWhileWorkersUseIt_IsNeverTouchedAfterward) {
  struct Owner {
    std::atomic<int> uses{0};
    Lifetime lifetime;  // last: ends before the rest goes
  };
  auto owner = std::make_unique<Owner>();
  const LifetimeToken token = owner->lifetime.token();
  Owner* const raw = owner.get();
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::vector<std::thread> workers;
  std::atomic<int> waiting{4};
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, token] {
      if (--waiting == 0) started.set_value();
      while (token.run_if_alive([&] { ++raw->uses; })) ++ran;
    });
  }
  started.get_future().wait();
  owner.reset();  // ASan and TSan see any use after this
  for (auto& worker : workers) worker.join();
  EXPECT_GT(ran.load(), 0);
}

TEST(LifetimeTest, EndingWaitsForACallUnderwayOnAnotherThread) {
  Lifetime lifetime;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> ended{false};
  std::atomic<bool> ended_during_call{false};
  std::thread worker([&, token = lifetime.token()] {
    token.run_if_alive([&] {
      entered.set_value();
      release.get_future().wait();
      ended_during_call = ended.load();
    });
  });
  entered.get_future().wait();
  std::thread ender([&] {
    lifetime.end();
    ended = true;
  });
  // Long enough for an end that did not wait to have finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended.load());
  release.set_value();
  worker.join();
  ender.join();
  EXPECT_FALSE(ended_during_call.load());
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace tidewick::runtime
