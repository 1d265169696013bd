// The signature's trusted comment against the release the manifest offers:
// another version or another system is refused, an older release tool's
// comment is let through.
#include "update/release_comment.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

const std::vector<std::string> kLinuxKeys{"linux-x86_64-targz", "linux-x86_64"};

TEST(ReleaseComment, RefusesAnotherVersionOrSystemAndLetsOlderCommentsThrough) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* refusal;  // nullptr: accepted
    CommentCheck accepted_as = CommentCheck::kMatches;
  } cases[] = {
      {"tidewick 0.1.3 linux-x86_64-targz tidewick-0.1.3-linux-x86_64.tar.gz", "0.1.3", nullptr},
      {"tidewick 0.1.3 linux-x86_64 tidewick-0.1.3-linux-x86_64.tar.gz", "0.1.3", nullptr},
      {"tidewick\t1.0.0-rc.1\tlinux-x86_64-targz", "1.0.0-rc.1", nullptr},
      {"tidewick 0.1.3", "0.1.3", nullptr},
      // Build metadata names a build of the version, not another version.
      {"tidewick 0.1.3 linux-x86_64-targz", "0.1.3+b1", nullptr},
      {"tidewick 0.1.3+b1 linux-x86_64-targz", "0.1.3", nullptr},
      {"tidewick v0.1.3 linux-x86_64-targz", "0.1.3", nullptr},
      // Another kind of package, and the first-install script, are not updates.
      {"tidewick 0.1.3 linux-x86_64-deb", "0.1.3",
       "the release is signed for linux-x86_64-deb, not for this system"},
      {"tidewick 0.1.3 linux-x86_64-setup tidewick-0.1.3-linux-x86_64-setup.sh", "0.1.3",
       "the release is signed for linux-x86_64-setup, not for this system"},
      {"tidewick 0.1.1 linux-x86_64-targz", "0.1.3",
       "the release is signed as version 0.1.1, not 0.1.3"},
      {"tidewick 0.1.3-rc.1 linux-x86_64-targz", "0.1.3",
       "the release is signed as version 0.1.3-rc.1, not 0.1.3"},
      {"tidewick not-a-version linux-x86_64-targz", "0.1.3",
       "the release is signed as version not-a-version, not 0.1.3"},
      {"tidewick 0.1.3 windows-x86_64-nsis tidewick-0.1.3-windows-x86_64-setup.exe", "0.1.3",
       "the release is signed for windows-x86_64-nsis, not for this system"},
      {"tidewick 0.1.3 linux-aarch64-targz", "0.1.3",
       "the release is signed for linux-aarch64-targz, not for this system"},
      {"tidewick 0.1.3 linux-x86_64x", "0.1.3",
       "the release is signed for linux-x86_64x, not for this system"},
      // Not the product's form: releases signed before the tool named them.
      {"timestamp:1765000000\tfile:tidewick-0.1.3-linux-x86_64.tar.gz\thashed", "0.1.3", nullptr,
       CommentCheck::kNotProductForm},
      {"tidewick", "0.1.3", nullptr, CommentCheck::kNotProductForm},
      {"tidewick-0.1.1 linux-x86_64", "0.1.3", nullptr, CommentCheck::kNotProductForm},
      {"", "0.1.3", nullptr, CommentCheck::kNotProductForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto checked = check_release_comment(c.comment, c.offered, kLinuxKeys);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal);
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, c.accepted_as);
    }
  }
}

}  // namespace
}  // namespace tidewick::update
