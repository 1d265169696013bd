// What a release may unpack, from its entries alone: links resolved through
// the release's own tree, and the space it needs against the cap and the disk.
#include "update/release_admission.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

using Kind = ReleaseEntry::Kind;

// A size left out is 0, which suits the cases on links and names, where only the path and the kind
// matter. The space test passes sizes of its own.
ReleaseEntry file(std::string path, std::uint64_t size = 0) {
  return {std::move(path), Kind::kFile, "", size};
}
// Folders and links carry size 0, yet the space test expects each to be charged a block of 4096
// bytes.
ReleaseEntry folder(std::string path) { return {std::move(path), Kind::kFolder, "", 0}; }
// A symlink's target is read from the folder that holds the link: "icons/current.png" to
// "32x32.png" means "icons/32x32.png".
ReleaseEntry link(std::string path, std::string target) {
  return {std::move(path), Kind::kSymlink, std::move(target), 0};
}
ReleaseEntry hard_link(std::string path, std::string target) {
  return {std::move(path), Kind::kHardLink, std::move(target), 0};
}

// The extra entries come after the five fixed ones, and that order matters: a repeated name is the
// second of its kind, and a hard link finds its file already listed. Cases that need another order
// build their whole list themselves. "a/b/c" is one folder entry, but links may also stand in "a",
// as "a/icon" does.
std::vector<ReleaseEntry> release_with(std::vector<ReleaseEntry> extra) {
  std::vector<ReleaseEntry> entries = {file("tidewick"), file("tidewick-desk"), folder("icons"),
                                       file("icons/32x32.png"), folder("a/b/c")};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// A target is walked part by part, and a link met on the way is followed before the next part is
// taken. For "a/b/c/z" to "x/a/b/c/x/..", x leads to the folder itself, a/b/c goes down again, the
// second x returns to the folder, and the last ".." leaves it. Counting parts without following x
// would give a/b/c/x/a/b/c, well inside.
TEST(ReleaseAdmission, EachLinkIsResolvedThroughTheReleaseAndMustStayInsideIt) {
  struct Case {
    const char* why;
    std::vector<ReleaseEntry> entries;
    const char* refusal;  // nullptr: admitted
  } cases[] = {
      {"a link to a file beside it", release_with({link("icons/current.png", "32x32.png")}),
       nullptr},
      {"a link to a folder, and one through it",
       release_with({link("pictures", "icons"), link("a/icon", "../pictures/32x32.png")}), nullptr},
      {"a link to the folder itself", release_with({link("a/b/c/x", "../../..")}), nullptr},
      {"a chain of links, the last named before the file it reaches",
       {link("first", "second"), link("second", "icons/32x32.png"), folder("icons"),
        file("icons/32x32.png")},
       nullptr},
      // Each alone reads as inside; x resolves to the folder itself, so y's
      // "x/../../.." climbs three folders above it.
      {"two chained links",
       release_with({link("a/b/c/x", "../../.."), link("a/b/c/y", "x/../../..")}),
       "link \"a/b/c/y\" to \"x/../../..\" leads out of the folder"},
      {"a link through a link to a folder, twice",
       release_with({link("a/b/c/x", "../../.."), link("a/b/c/z", "x/a/b/c/x/..")}),
       "leads out of the folder"},
      {"a link through a link that is absolute",
       release_with({link("up", "icons/etc"), link("icons/etc", "/etc")}),
       "link \"up\" to \"icons/etc\" leads out of the folder through \"icons/etc\""},
      {"an absolute link", release_with({link("etc", "/etc")}), "is absolute"},
      {"an empty link", release_with({link("nothing", "")}), "is empty"},
      {"two links leading to each other", release_with({link("p", "q"), link("q", "p/x")}),
       "loops"},
      {"a link to itself", release_with({link("self", "self")}), "loops"},
      // The folder may hold a link of the user's at that name, to anywhere.
      {"a link to a name the release does not hold", release_with({link("mine", "data/notes")}),
       "leads to \"data\", which the release does not hold"},
      {"a link going on under a file", release_with({link("x", "tidewick/../..")}),
       "goes on under the file \"tidewick\""},
      {"an entry written under a link of the release",
       release_with({link("via", "icons"), file("via/x")}),
       "archive entry \"via/x\" is written under the link \"via\""},
      {"an entry written under a file of the release", release_with({file("tidewick/x")}),
       "is written under the file \"tidewick\""},
      {"a link replacing a folder after its files", release_with({link("icons", "a/b/c")}),
       "archive entry \"icons\" is given twice"},
      {"a file given twice", release_with({file("tidewick")}), "is given twice"},
      {"a folder given twice", release_with({folder("icons")}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto admitted = admit_release(c.entries);
    // A null refusal must be tested first, since the other branch hands it to find(), which needs
    // a real string.
    if (!c.refusal) {
      EXPECT_TRUE(admitted) << admitted.error();
    } else {
      // The assertion ends the whole test, not just this case, because the next line reads an
      // error that an admitted release does not have.
      ASSERT_FALSE(admitted);
      // The expected text is a fragment, so a case may name as much of the message as it cares
      // about.
      EXPECT_NE(admitted.error().find(c.refusal), std::string::npos) << admitted.error();
    }
  }
}

// Order decides here, unlike for symlinks, where "first" may lead to "second" before either that
// link or its file is listed. "two" may name "one" because "one" is by then a file itself, while
// "early" fails although its file follows directly. A symlink or a folder is no valid target, even
// when it comes earlier.
TEST(ReleaseAdmission, AHardLinkNamesAFileTheReleaseHoldsBeforeIt) {
  struct Case {
    const char* why;
    std::vector<ReleaseEntry> entries;
    bool admitted;
  } cases[] = {
      {"a file before it", release_with({hard_link("same.png", "icons/32x32.png")}), true},
      {"a hard link before it",
       release_with({hard_link("one", "tidewick"), hard_link("two", "one")}), true},
      {"a name the release does not hold", release_with({hard_link("passwd", "etc/passwd")}),
       false},
      {"a file after it", {hard_link("early", "tidewick"), file("tidewick")}, false},
      {"itself", release_with({hard_link("self", "self")}), false},
      {"a folder", release_with({hard_link("dir", "icons")}), false},
      {"a link", release_with({link("l", "tidewick"), hard_link("h", "l")}), false},
      {"the folder itself", release_with({hard_link("root", "")}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto admitted = admit_release(c.entries);
    EXPECT_EQ(static_cast<bool>(admitted), c.admitted);
    if (!admitted) {
      // The shared wording shows that the hard link itself was refused, and not some other entry
      // in the list.
      EXPECT_NE(admitted.error().find("is a hard link to"), std::string::npos) << admitted.error();
    }
  }
}

// Sizes are rounded up to whole blocks of 4096 bytes: 1 byte takes one, 4097 bytes take two, and
// the folder and the link take one each, 20480 bytes in all.
TEST(ReleaseAdmission, TheSpaceNeededIsCountedInBlocksAndCapped) {
  auto needed = admit_release({file("a", 1), file("b", 4097), folder("c"), link("c/d", "../a")});
  ASSERT_TRUE(needed) << needed.error();
  EXPECT_EQ(*needed, 4096u + 8192u + 4096u + 4096u);

  // The cap itself is still allowed. Past it, one byte more is refused, and so is a second file or
  // a mere folder, whose block comes on top of two halves. The UINT64_MAX pair guards the
  // arithmetic: adding 4095 to round up would wrap to 4094 in 64 bits and make a huge file look
  // tiny.
  EXPECT_TRUE(admit_release({file("big", kMaxUnpackedBytes)}));
  for (const auto& over : std::vector<std::vector<ReleaseEntry>>{
           {file("big", kMaxUnpackedBytes + 1)},
           {file("big", kMaxUnpackedBytes), file("small", 1)},
           {file("half", kMaxUnpackedBytes / 2), file("half too", kMaxUnpackedBytes / 2),
            folder("and a folder")},
           {file("huge", UINT64_MAX), file("more", UINT64_MAX)},
       }) {
    auto refused = admit_release(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the release unpacks to more than 2.1 GB, the most a release may take");
  }

  // The cap is met as entries come, before the rest of the archive is read.
  ReleasePlan plan;
  // The plan keeps its running total between calls, so the second add fails on what the first one
  // took.
  EXPECT_TRUE(plan.add(file("big", kMaxUnpackedBytes)));
  EXPECT_FALSE(plan.add(file("one more", 1)));
}

// Free space equal to the need is enough. Sizes in the messages are decimal, so 12,345,678 bytes
// read as 12.3 MB.
TEST(ReleaseAdmission, AFullDiskSaysSoAndHowMuchIsNeeded) {
  EXPECT_TRUE(check_free_space("/home/u/app", 5'000'000, 5'000'000));
  auto refused = check_free_space("/home/u/app", 12'345'678, 1'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the disk is full: the update needs 12.3 MB in /home/u/app, and 1.0 MB are free "
            "there; free some space and update again");
  // With no folder given, the text drops both the place and the free space, and with a need of 0
  // it drops the amount too.
  EXPECT_EQ(disk_full_text("", 2'500'000),
            "the disk is full: the update needs 2.5 MB; free some "
            "space and update again");
  EXPECT_EQ(disk_full_text("/x", 0), "the disk is full; free some space and update again")
      << "before the archive is read, the need is not known";

  // One decimal is shown below 100 and none from there on, and rounding comes before the choice of
  // form and unit. 99,949 gives 99.9 KB, but 99,950 would round to 100.0 and so becomes 100 KB;
  // 999,500 would read 1000 KB and moves up to 1.0 MB.
  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 bytes"},         {1, "1 byte"},       {999, "999 bytes"},
               {1000, "1.0 KB"},       {99'949, "99.9 KB"}, {99'950, "100 KB"},
               {999'499, "999 KB"},    {999'500, "1.0 MB"}, {1'073'741'824, "1.1 GB"},
               {UINT64_MAX, "18.4 EB"}};
  for (const auto& s : sizes) EXPECT_EQ(size_text(s.bytes), s.text) << s.bytes;
}

// For an entry's name, empty and "." parts are dropped, and any ".." part is refused, even in
// "a/..", which would end inside. Only a part that is exactly ".." counts, so "a..b" and "..c" are
// plain names. No parts at all stands for the folder itself.
TEST(ReleaseAdmission, ANameStaysInsideTheFolderAndALinkLeadsNoHigherThanIt) {
  struct Name {
    const char* name;
    const char* joined;   // the plain relative form; nullptr: refused
    const char* refusal;  // when refused
  } names[] = {
      {"./tidewick", "tidewick", nullptr},
      {"icons//32x32.png", "icons/32x32.png", nullptr},
      {"./a/./b/", "a/b", nullptr},
      {"./", "", nullptr},
      {"", "", nullptr},
      {"/etc/passwd", nullptr, "absolute path"},
      {"../outside", nullptr, "path leaves the folder"},
      {"a/../../b", nullptr, "path leaves the folder"},
      {"a/..", nullptr, "path leaves the folder"},
      {"a..b/..c", "a..b/..c", nullptr},
  };
  for (const auto& n : names) {
    auto parts = inside_components(n.name);
    if (!n.joined) {
      ASSERT_FALSE(parts) << n.name;
      EXPECT_EQ(parts.error(), n.refusal) << n.name;
    } else {
      ASSERT_TRUE(parts) << n.name << ": " << parts.error();
      EXPECT_EQ(join_components(*parts), n.joined) << n.name;
    }
  }

  // A link target may hold "..", as long as no step rises above the folder. "b/../../y" from "a/x"
  // goes a/b, a, the folder, y and passes; "../../a/y" is outside after its second step and fails,
  // although it comes back in.
  struct Link {
    const char* at;
    const char* target;
    bool inside;
  } links[] = {
      {"icons/current.png", "32x32.png", true},
      {"icons/current.png", "../tidewick", true},
      {"a/b/c/x", "../../..", true},
      {"a/b/c/x", "../../../..", false},
      {"top", "..", false},
      {"top", ".", true},
      {"a/x", "../../a/y", false},
      {"a/x", "b/../../y", true},
      {"a/x", "/usr/lib", false},
      {"a/x", "", false},
  };
  for (const auto& l : links) {
    // The last part of the name is the link itself, so the walk starts one level up: from
    // "a/b/c/x", three ".." reach the folder and a fourth leaves it. Only this name and target are
    // passed in, so links met on the way play no part here.
    const auto parts = inside_components(l.at);
    ASSERT_TRUE(parts);
    EXPECT_EQ(link_stays_inside(*parts, l.target), l.inside) << l.at << " -> " << l.target;
  }
}

}  // namespace
}  // namespace tidewick::update
