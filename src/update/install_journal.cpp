/*
 * Turns an install's journal and the record of leftovers into text and back, and decides from them
 * how an interrupted install is undone. Both formats are a heading and then lines of tab-separated
 * fields; the writers and parsers share the heading constants and the field order, so a change to
 * one side needs the same change to the other. The parsers check each name and path before
 * returning it, and refuse the whole text on the first bad line. recovery_for then picks the
 * direction, and undo_step the step for each entry. Nothing here touches the disk: callers pass in
 * what they found there.
 */
#include "update/install_journal.h"

#include <algorithm>
#include <cctype>

namespace tidewick::update {
namespace {

constexpr std::string_view kHeading = "tidewick install journal 1";
constexpr std::string_view kFilesScratchPrefix = ".tidewick-update-";
constexpr std::string_view kLeftoversHeading = "tidewick leftovers 1";

// parse_journal and parse_leftovers compare against these same words as literals, so a renamed
// word makes records already on disk unreadable.
std::string_view kind_word(InstallKind kind) {
  return kind == InstallKind::kSwap ? "swap" : "files";
}

std::string_view stage_word(InstallStage stage) {
  switch (stage) {
    case InstallStage::kUnpacking:
      return "unpacking";
    case InstallStage::kPlacing:
      return "placing";
    case InstallStage::kPlaced:
      return "placed";
    case InstallStage::kTrial:
      return "trial";
  }
  // Reached only by a value outside the enum; parse_journal refuses the empty word.
  return "";
}

std::string_view action_word(JournalEntry::Action action) {
  switch (action) {
    case JournalEntry::kMakeFolder:
      return "folder";
    case JournalEntry::kAdd:
      return "add";
    case JournalEntry::kReplace:
      return "replace";
    case JournalEntry::kRemove:
      return "remove";
  }
  return "";
}

// A path inside the folder: relative, no empty, "." or ".." parts.
bool is_inside(std::string_view path) {
  // A leading slash would make the path absolute, and joining it to the folder would then discard
  // the folder.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  while (true) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Each part is checked by itself: "lib/../x" fails at its second part, while "lib/..x" passes,
    // as "..x" is an ordinary name.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Tabs separate fields and line breaks separate lines, so a name holding either would be read back
// as something else.
bool journals(std::string_view text) {
  return text.find_first_of("\t\n") == std::string_view::npos;
}

// Splits "a\tb\tc" into its fields.
std::vector<std::string_view> fields(std::string_view line) {
  // There is at least one field, and empty ones are kept: "add\t" gives "add" and "". The views
  // point into the caller's text and must not outlive it.
  std::vector<std::string_view> out;
  while (true) {
    const auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

// For the folder "app" a swap gives ".app.new-XXXXXX"; the kFiles pattern does not depend on the
// folder's name.
std::string scratch_pattern(InstallKind kind, std::string_view folder_name) {
  if (kind == InstallKind::kFiles) return std::string(kFilesScratchPrefix) + "XXXXXX";
  std::string name = ".";
  name.append(folder_name).append(".new-XXXXXX");
  return name;
}

bool is_scratch_name(InstallKind kind, std::string_view folder_name, std::string_view name) {
  const std::string pattern = scratch_pattern(kind, folder_name);
  const std::size_t fixed = pattern.size() - 6;
  // The length is compared first, so the six characters checked below are exactly the rest of the
  // name. For "app", ".app.new-a1B2c3" passes and ".app.new-a1B2c" is one too short.
  if (name.size() != pattern.size() || name.substr(0, fixed) != pattern.substr(0, fixed)) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(fixed), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

Result<std::string> format_journal(const InstallJournal& journal) {
  std::string text(kHeading);
  text.append("\nkind\t").append(kind_word(journal.kind));
  text.append("\nstage\t").append(stage_word(journal.stage));
  text.append("\nrelease\t").append(journal.release);
  text.append("\nscratch\t").append(journal.scratch).append("\n");
  // Checked after the text is begun, which does no harm: on an error the text is dropped and
  // nothing of it is returned.
  if (!journals(journal.release) || !journals(journal.scratch)) {
    return Error{"the install journal cannot name the release"};
  }
  for (const auto& entry : journal.entries) {
    if (!journals(entry.path) || !journals(entry.kept)) {
      return Error{"the release's file \"" + entry.path +
                   "\" has a tab or a line break in its name"};
    }
    text.append(action_word(entry.action)).append("\t").append(entry.path);
    // Only these two actions have an old file to keep, and the parser expects three fields for
    // them and two for the others. A `kept` set on any other entry is not written.
    if (entry.action == JournalEntry::kReplace || entry.action == JournalEntry::kRemove) {
      text.append("\t").append(entry.kept);
    }
    text.append("\n");
  }
  return text;
}

Result<InstallJournal> parse_journal(std::string_view text, std::string_view folder_name) {
  const Error bad{"the install journal is damaged"};
  if (text.empty() || text.back() != '\n') return bad;  // cut short while written
  std::vector<std::string_view> lines;
  // The final line break is left off first, so that "a\nb\n" splits into two lines and not a
  // third, empty one.
  for (auto rest = text.substr(0, text.size() - 1);;) {
    const auto newline = rest.find('\n');
    lines.push_back(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (lines.size() < 5 || lines[0] != kHeading) return bad;

  InstallJournal journal;
  const auto kind = fields(lines[1]), stage = fields(lines[2]), release = fields(lines[3]),
             scratch = fields(lines[4]);
  if (kind.size() != 2 || kind[0] != "kind" || stage.size() != 2 || stage[0] != "stage" ||
      release.size() != 2 || release[0] != "release" || scratch.size() != 2 ||
      scratch[0] != "scratch") {
    return bad;
  }
  // Only "swap" needs an assignment, as a new InstallJournal is already kFiles.
  if (kind[1] == "swap") {
    journal.kind = InstallKind::kSwap;
  } else if (kind[1] != "files") {
    return bad;
  }
  if (stage[1] == "unpacking") {
    journal.stage = InstallStage::kUnpacking;
  } else if (stage[1] == "placing") {
    journal.stage = InstallStage::kPlacing;
  } else if (stage[1] == "placed") {
    journal.stage = InstallStage::kPlaced;
  } else if (stage[1] == "trial") {
    journal.stage = InstallStage::kTrial;
  } else {
    return bad;
  }
  journal.release = release[1];
  journal.scratch = scratch[1];
  // Needs the kind read above, since the pattern depends on it. The scratch folder belongs wholly
  // to the install, so a name of any other form must not get through.
  if (!is_scratch_name(journal.kind, folder_name, journal.scratch)) return bad;

  for (std::size_t i = 5; i < lines.size(); ++i) {
    // The number of fields must suit the action: "add\tbin/x" is an entry, "add\tbin/x\told/x" is
    // damage. The kept path is held to the same rule as the path itself, as both are joined to
    // folders.
    const auto entry = fields(lines[i]);
    JournalEntry parsed;
    if (entry.size() == 2 && entry[0] == "folder") {
      parsed.action = JournalEntry::kMakeFolder;
    } else if (entry.size() == 2 && entry[0] == "add") {
      parsed.action = JournalEntry::kAdd;
    } else if (entry.size() == 3 && entry[0] == "replace" && is_inside(entry[2])) {
      parsed.action = JournalEntry::kReplace;
      parsed.kept = entry[2];
    } else if (entry.size() == 3 && entry[0] == "remove" && is_inside(entry[2])) {
      parsed.action = JournalEntry::kRemove;
      parsed.kept = entry[2];
    } else {
      return bad;
    }
    if (!is_inside(entry[1])) return bad;
    parsed.path = entry[1];
    journal.entries.push_back(std::move(parsed));
  }
  // A swap exchanges the whole folder in one step, so it has no single files to list.
  if (journal.kind == InstallKind::kSwap && !journal.entries.empty()) return bad;
  return journal;
}

std::string format_leftovers(const std::vector<Leftover>& leftovers) {
  std::string text(kLeftoversHeading);
  text.append("\n");
  for (const auto& leftover : leftovers) {
    text.append(kind_word(leftover.kind)).append("\t").append(leftover.name).append("\n");
  }
  return text;
}

Result<std::vector<Leftover>> parse_leftovers(std::string_view text, std::string_view folder_name) {
  const Error bad{"the record of what earlier installs left is damaged"};
  // The heading test comes first and ensures that the text is not empty when back() is called.
  if (!text.starts_with(kLeftoversHeading) || text.back() != '\n') return bad;
  text.remove_prefix(kLeftoversHeading.size());
  // Refuses a longer heading that merely begins with this one. The text still holds at least its
  // final line break here, so front() is valid.
  if (text.front() != '\n') return bad;
  text.remove_prefix(1);
  std::vector<Leftover> leftovers;
  while (!text.empty()) {
    // Found on every pass: the text ends in a line break, and whole lines are taken off its front.
    const auto newline = text.find('\n');
    const auto line = fields(text.substr(0, newline));
    text.remove_prefix(newline + 1);
    if (line.size() != 2) return bad;
    Leftover leftover;
    if (line[0] == "swap") {
      leftover.kind = InstallKind::kSwap;
    } else if (line[0] != "files") {
      return bad;
    }
    if (!is_scratch_name(leftover.kind, folder_name, line[1])) return bad;
    leftover.name = line[1];
    leftovers.push_back(std::move(leftover));
  }
  return leftovers;
}

std::vector<std::string> paths_gone(const std::vector<std::string>& held,
                                    const std::set<std::string>& placed,
                                    const std::set<std::string>& not_release) {
  std::vector<std::string> gone;
  for (const auto& path : held) {
    // The first part of the path is looked up in `not_release`, the whole path in `placed`. So
    // `placed` must name the release's folders as well as its files: a folder missing from it is
    // moved away with all it holds.
    if (not_release.count(path.substr(0, path.find('/'))) > 0 || placed.count(path) > 0) continue;
    // Under a folder that goes already: it goes with it.
    const bool under_gone = std::any_of(gone.begin(), gone.end(), [&](const std::string& folder) {
      return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
             path[folder.size()] == '/';
    });
    if (!under_gone) gone.push_back(path);
  }
  return gone;
}

Recovery recovery_for(const InstallJournal& journal) {
  return journal.stage == InstallStage::kPlaced ? Recovery::kForward : Recovery::kBack;
}

// Each answer rests on what is on disk now, so an undo that is itself cut short can be run again:
// once a file is removed or a kept one is back, the same entry gives kNothing.
UndoStep undo_step(const JournalEntry& entry, bool new_still_unpacked, bool path_present,
                   bool kept_present) {
  switch (entry.action) {
    case JournalEntry::kMakeFolder:
      // The user may have put something into the folder since, so it goes only if empty. Taking
      // entries back last first empties it of the install's own files beforehand.
      return path_present ? UndoStep::kRemoveIfEmpty : UndoStep::kNothing;
    case JournalEntry::kAdd:
      // Still unpacked: never renamed into place, so what is at the path (if
      // anything) is not the install's.
      return !new_still_unpacked && path_present ? UndoStep::kRemovePlaced : UndoStep::kNothing;
    case JournalEntry::kReplace:
      // The old file is kept before anything is placed; once the new one has
      // left the scratch folder, the kept one goes back over it.
      return !new_still_unpacked && kept_present ? UndoStep::kRestoreKept : UndoStep::kNothing;
    case JournalEntry::kRemove:
      // Moved in one rename: kept and gone from its path, or not moved yet.
      return kept_present && !path_present ? UndoStep::kRestoreKept : UndoStep::kNothing;
  }
  return UndoStep::kNothing;
}

}  // namespace tidewick::update
