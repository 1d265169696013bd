/*
 * Checks the journal by which an interrupted install is finished or taken back. The tests carry
 * journals through format_journal and parse_journal, spoil a good text in one place at a time to
 * see it refused, and pin the scratch folder names that journals and leftover records may hold.
 * Later ones check the decisions drawn from such records: which way recovery_for goes at a stage,
 * which old paths paths_gone lists, and which undo_step fits what is found. The inputs are plain
 * strings, lists and flags, so no test sets up files.
 */
#include "update/install_journal.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

// The entries cover four actions, with the folder ahead of the file placed in it. A kept file is
// numbered by its entry's index, counted from 0: index 1 keeps old/1, index 3 keeps old/3. The
// refusal test searches the formatted text for several of these names, so a change here must be
// matched there.
InstallJournal placing_journal() {
  return {InstallKind::kFiles,
          InstallStage::kPlacing,
          "0f1e2d3c",
          ".tidewick-update-Ab12Cd",
          {{JournalEntry::kMakeFolder, "icons", {}},
           {JournalEntry::kReplace, ".tidewick-files", "old/1"},
           {JournalEntry::kAdd, "icons/new file.png", {}},
           {JournalEntry::kReplace, "tidewick", "old/3"},
           {JournalEntry::kRemove, "lib/libold.so.1", "old/4"}}};
}

TEST(InstallJournal, ReadsBackWhatWasWrittenForEitherKindAndStage) {
  InstallJournal swap{InstallKind::kSwap, InstallStage::kPlacing, "ab", ".tidewick.new-Zz9Yy8", {}};
  // Two journals at four stages make eight round trips; the swap carries no entries, since its
  // folder is exchanged whole.
  for (const auto& journal : {placing_journal(), swap}) {
    for (const auto stage : {InstallStage::kUnpacking, InstallStage::kPlacing,
                             InstallStage::kPlaced, InstallStage::kTrial}) {
      InstallJournal written = journal;
      written.stage = stage;
      auto text = format_journal(written);
      ASSERT_TRUE(text) << text.error();
      auto read = parse_journal(*text, "tidewick");
      ASSERT_TRUE(read) << read.error() << "\n" << *text;
      EXPECT_EQ(*read, written);
    }
  }
}

// A journal that the earlier Launcher wrote, cut short, is finished by this one.
TEST(InstallJournal, ReadsAJournalOfTheEarlierLauncher) {
  // The text is spelled out rather than formatted, so a change made to writer and reader alike
  // still shows here. The folder is "bin" although the program is "tidewick": a files install's
  // scratch name does not contain the folder's name.
  auto read = parse_journal(
      "tidewick install journal 1\nkind\tfiles\nstage\tplacing\nrelease\t0f1e\n"
      "scratch\t.tidewick-update-Ab12Cd\nfolder\ticons\nadd\ticons/a.png\n"
      "replace\ttidewick\told/2\n",
      "bin");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->stage, InstallStage::kPlacing);
  EXPECT_EQ(read->entries,
            (std::vector<JournalEntry>{{JournalEntry::kMakeFolder, "icons", {}},
                                       {JournalEntry::kAdd, "icons/a.png", {}},
                                       {JournalEntry::kReplace, "tidewick", "old/2"}}));
}

TEST(InstallJournal, RefusesWhatIsNoWholeJournalForThisFolder) {
  const std::string good = *format_journal(placing_journal());
  auto with_line = [&](const std::string& line) { return good + line + "\n"; };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // Changes the first match only. `from` must occur in the good text: otherwise find gives npos
    // and replace throws.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text differs from a readable journal in one respect, so a refusal points to that rule.
  // The cut by one character loses just the last line break and must still fail: without that
  // rule, a last line cut from old/31 to old/3 would pass as whole.
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short while written", good.substr(0, good.size() - 5)},
      {"cut short before its last line break", good.substr(0, good.size() - 1)},
      {"another heading", replaced("tidewick install journal 1", "tidewick install journal 2")},
      {"an unknown stage", replaced("placing", "renaming")},
      {"an unknown kind", replaced("kind\tfiles", "kind\tsome")},
      {"a scratch folder of another name", replaced(".tidewick-update-", ".tidewick-updates")},
      {"a scratch folder elsewhere",
       replaced(".tidewick-update-Ab12Cd", "../.tidewick-update-Ab12Cd")},
      {"a scratch folder with a slash", replaced("Ab12Cd", "Ab/2Cd")},
      {"a path that steps up", with_line("add\t../escaped")},
      {"a path inside that steps up", with_line("add\ticons/../../escaped")},
      {"an absolute path", with_line("add\t/etc/passwd")},
      {"an empty path", with_line("add\t")},
      {"a kept file outside the scratch folder", with_line("replace\ttidewick\t../../x")},
      {"a replaced file kept nowhere", with_line("replace\ttidewick")},
      {"a removed file kept nowhere", with_line("remove\ttidewick")},
      {"a removed file kept outside the scratch folder", with_line("remove\ttidewick\t../x")},
      {"an unknown action", with_line("delete\ttidewick\told/9")},
      {"a swap's scratch folder for a files install",
       replaced(".tidewick-update-Ab12Cd", ".tidewick.new-Ab12Cd")},
      {"a swap with entries", replaced("kind\tfiles", "kind\tswap")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(parse_journal(c.text, "tidewick"));
  }
  InstallJournal swap{InstallKind::kSwap, InstallStage::kPlacing, "ab", ".tidewick.new-Zz9Yy8", {}};
  // The same journal reads back for "tidewick" in the first test, so only the folder's name causes
  // this refusal.
  EXPECT_FALSE(parse_journal(*format_journal(swap), "other"))
      << "the new folder beside another folder";
}

TEST(InstallJournal, NamesThatCannotBeJournaledStopTheInstallBeforeItBegins) {
  // A tab parts the fields of a line and a line break ends it, so a name holding either would read
  // back as something else.
  for (const std::string name : {"tab\there", "line\nbreak"}) {
    InstallJournal journal = placing_journal();
    journal.entries.push_back({JournalEntry::kAdd, name, {}});
    auto text = format_journal(journal);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("tab or a line break"), std::string::npos);
  }
}

TEST(InstallJournal, ScratchNamesAreTheirKindsPatternWithLettersAndDigits) {
  EXPECT_EQ(scratch_pattern(InstallKind::kFiles, "bin"), ".tidewick-update-XXXXXX");
  EXPECT_EQ(scratch_pattern(InstallKind::kSwap, "tidewick"), ".tidewick.new-XXXXXX");
  EXPECT_TRUE(is_scratch_name(InstallKind::kFiles, "bin", ".tidewick-update-a1B2c3"));
  EXPECT_TRUE(is_scratch_name(InstallKind::kSwap, "app", ".app.new-a1B2c3"));
  // In turn: five characters, seven, six with a slash, six with dots, and a name without the
  // prefix. Exactly six letters or digits pass.
  for (const char* name : {".tidewick-update-a1B2c", ".tidewick-update-a1B2c3d",
                           ".tidewick-update-a1/2c3", ".tidewick-update-..a1b2", "notes.txt"}) {
    EXPECT_FALSE(is_scratch_name(InstallKind::kFiles, "bin", name)) << name;
  }
  // One has the wrong word after the folder's name, the other belongs to a folder "apps".
  EXPECT_FALSE(is_scratch_name(InstallKind::kSwap, "app", ".app.old-a1B2c3"));
  EXPECT_FALSE(is_scratch_name(InstallKind::kSwap, "app", ".apps.new-a1B2c3"));
}

TEST(InstallJournal, OnlyAnInstallWithEverythingInPlaceAndProvenGoesForward) {
  // Only the stage varies, so it alone decides. A release on trial goes back even though it is
  // placed, because it has not yet proven that it starts.
  for (const auto& [stage, recovery] : {std::pair{InstallStage::kUnpacking, Recovery::kBack},
                                        std::pair{InstallStage::kPlacing, Recovery::kBack},
                                        std::pair{InstallStage::kTrial, Recovery::kBack},
                                        std::pair{InstallStage::kPlaced, Recovery::kForward}}) {
    InstallJournal journal = placing_journal();
    journal.stage = stage;
    EXPECT_EQ(recovery_for(journal), recovery);
  }
}

// What earlier installs left names their scratch folders and nothing else.
TEST(InstallJournal, TheRecordOfLeftoversNamesOnlyScratchFoldersOfThisFolder) {
  const std::vector<Leftover> left = {{InstallKind::kFiles, ".tidewick-update-Ab12Cd"},
                                      {InstallKind::kSwap, ".app.new-Zz9Yy8"}};
  auto read = parse_leftovers(format_leftovers(left), "app");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, left);
  // An empty record still has its heading and is readable, whereas an empty text, first in the
  // list below, is refused.
  EXPECT_TRUE(parse_leftovers(format_leftovers({}), "app"));
  for (const char* text : {"", "tidewick leftovers 1\nswap\t.app.old-backup\n",
                           "tidewick leftovers 1\nswap\t.other.new-Zz9Yy8\n",
                           "tidewick leftovers 1\nfiles\t../.tidewick-update-Ab12Cd\n",
                           "tidewick leftovers 1\nfiles\t.tidewick-update-Ab12Cd",
                           "tidewick leftovers 1\nsome\t.tidewick-update-Ab12Cd\n"}) {
    EXPECT_FALSE(parse_leftovers(text, "app")) << text;
  }
}

// An installer's folder keeps nothing of the earlier release: what the new
// one lacks goes, a folder whole, and only what is the release's.
TEST(InstallJournal, WhatTheNewReleaseLacksGoesTopmostFirst) {
  // "lib-2" sorts between "lib" and "lib/libold.so.1", because '-' comes before '/'. What lies in
  // a folder therefore need not follow it directly, and a match on the bare prefix "lib" would
  // wrongly take in "lib-2".
  const std::vector<std::string> held = {".tidewick-files",
                                         ".tidewick-install",
                                         ".tidewick-update-Ab12Cd",
                                         ".tidewick-update-Ab12Cd/new",
                                         "icons",
                                         "icons/32x32.png",
                                         "icons/old.png",
                                         "lib",
                                         "lib-2",
                                         "lib/libold.so.1",
                                         "lib/sub",
                                         "lib/sub/x",
                                         "tidewick"};
  const std::set<std::string> placed = {"icons", "icons/32x32.png", "lib-2", "tidewick"};
  // "lib" stands for all beneath it, so lib/sub/x is not listed. "icons" stays and loses only
  // old.png. Excepting the scratch folder also spares its "new", which the exceptions do not name.
  EXPECT_EQ(paths_gone(held, placed, {".tidewick-install", ".tidewick-update-Ab12Cd"}),
            (std::vector<std::string>{".tidewick-files", "icons/old.png", "lib"}));
  EXPECT_EQ(paths_gone(held, {held.begin(), held.end()}, {}), std::vector<std::string>{})
      << "the new release holds all the earlier one did";
}

// Taking back one entry, from what is found: each step is safe to repeat,
// since a recovery may itself be cut short.
TEST(InstallJournal, TakesBackAnEntryOnlyOnceItWasPlaced) {
  const JournalEntry folder{JournalEntry::kMakeFolder, "icons", {}};
  const JournalEntry added{JournalEntry::kAdd, "icons/x.png", {}};
  const JournalEntry replaced{JournalEntry::kReplace, "tidewick", "old/3"};
  const JournalEntry removed{JournalEntry::kRemove, "lib/libold.so.1", "old/4"};
  struct Case {
    const char* why;
    JournalEntry entry;
    // What a recovery finds: whether the new file still lies in the scratch folder, whether
    // anything is at the entry's path, and whether the earlier file is still kept.
    bool new_still_unpacked, path_present, kept_present;
    UndoStep step;
  } cases[] = {
      {"a folder made", folder, true, true, true, UndoStep::kRemoveIfEmpty},
      {"a folder not made yet, or removed", folder, true, false, false, UndoStep::kNothing},
      {"an added file placed", added, false, true, false, UndoStep::kRemovePlaced},
      {"an added file not placed", added, true, false, false, UndoStep::kNothing},
      {"an added file not placed, something of the same name there", added, true, true, false,
       UndoStep::kNothing},
      {"an added file already taken back", added, false, false, false, UndoStep::kNothing},
      {"a replaced file placed", replaced, false, true, true, UndoStep::kRestoreKept},
      {"a replaced file not placed: the old one is still there", replaced, true, true, true,
       UndoStep::kNothing},
      {"a replaced file already put back", replaced, false, true, false, UndoStep::kNothing},
      {"an earlier file moved away", removed, false, false, true, UndoStep::kRestoreKept},
      {"an earlier file not moved yet", removed, false, true, false, UndoStep::kNothing},
      {"an earlier file already put back", removed, false, true, false, UndoStep::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // For an added file, a path present while the new file is still unpacked means that something
    // else is there, and it stays. A replaced file with all three present is untouched too: the
    // kept copy alone does not prove the new one was placed. Once restored, the kept copy is gone
    // and the step becomes kNothing, so a second pass does no harm.
    EXPECT_EQ(undo_step(c.entry, c.new_still_unpacked, c.path_present, c.kept_present), c.step);
  }
}

}  // namespace
}  // namespace tidewick::update
