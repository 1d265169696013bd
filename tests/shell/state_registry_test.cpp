/*
 * Checks that the registry keeps one value per type: an absent type is found as null, and a second
 * value throws, leaving the first in place.
 */
#include "shell/state_registry.h"

#include <gtest/gtest.h>

namespace tidewick::shell {
namespace {

TEST(StateRegistry, HoldsOneValuePerTypeAndRefusesASecond) {
  StateRegistry registry;
  EXPECT_EQ(registry.find<int>(), nullptr);
  registry.manage<int>(7);
  registry.manage<std::string>("seven");
  EXPECT_EQ(*registry.find<int>(), 7);
  EXPECT_EQ(*registry.find<std::string>(), "seven");
  EXPECT_THROW(registry.manage<int>(8), std::logic_error);
  EXPECT_EQ(*registry.find<int>(), 7);
}

}  // namespace
}  // namespace tidewick::shell
