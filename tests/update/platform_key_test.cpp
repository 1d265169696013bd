// The manifest keys a build looks its releases up under come from the
// executable itself, whatever lies beside it: a copied Launcher updates too.
#include "update/platform_key.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

TEST(PlatformKey, TheExecutableNamesItsOwnPackageKindThenThePlainKey) {
#ifdef _WIN32
  const std::vector<std::string> expected{"windows-x86_64-nsis", "windows-x86_64"};
#else
  const std::vector<std::string> expected{"linux-x86_64-targz", "linux-x86_64"};
#endif
  EXPECT_EQ(platform_keys(), expected);
}

}  // namespace
}  // namespace tidewick::update
