// The main-thread check: quiet on the bound thread, fatal anywhere else.
#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tidewick::runtime {
namespace {

TEST(MainThreadDeathTest, OnlyTheBoundThreadPassesTheCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bind_main_thread();
  EXPECT_TRUE(on_main_thread());
  assert_main_thread();

  bool elsewhere = true;
  std::thread([&] { elsewhere = on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);

  EXPECT_DEATH(std::thread([] { assert_main_thread(); }).join(),
               "main_thread_test.cpp:.* runs on the main thread only");
}

}  // namespace
}  // namespace tidewick::runtime
