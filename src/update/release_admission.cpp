#include "update/release_admission.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tidewick::update {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

Result<std::vector<std::string>> inside_components(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Error{"absolute path"};
  const auto parts = path_components(path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return Error{"path leaves the folder"};
  }
  return std::vector<std::string>(parts.begin(), parts.end());
}

std::string join_components(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/' || link_parts.empty()) return false;
  std::vector<std::string_view> at(link_parts.begin(), link_parts.end() - 1);
  for (const auto part : path_components(target)) {
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

namespace {

using Kind = ReleaseEntry::Kind;

constexpr std::uint64_t kBlock = 4096;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The blocks an entry takes on disk, at least one.
std::uint64_t on_disk(const ReleaseEntry& entry) {
  const std::uint64_t blocks = entry.size / kBlock + (entry.size % kBlock != 0 ? 1 : 0);
  return blocks == 0 ? kBlock : (blocks > UINT64_MAX / kBlock ? UINT64_MAX : blocks * kBlock);
}

// A link's text as the components it is resolved by. A text ending in "/" or
// "." names a folder: a last "." stays, so that a file before it does not
// pass for one.
std::vector<std::string_view> link_parts(std::string_view text) {
  auto parts = path_components(text);
  if (text.ends_with('/') || text == "." || text.ends_with("/.")) parts.push_back(".");
  return parts;
}

// Built by appending: GCC 12 at -O3 takes `"\"" + std::string(path)` for an
// overlapping copy (-Wrestrict).
std::string quoted(std::string_view path) {
  std::string text;
  text.reserve(path.size() + 2);
  text += '"';
  text += path;
  text += '"';
  return text;
}

}  // namespace

// The release as it will stand in its folder: each path and what it is. The
// folders that hold an entry are folders even where the archive does not name
// them, as unpacking makes them.
class ReleasePlan::Tree {
 public:
  // Adds an entry in archive order; refuses one that cannot stand beside
  // those before it.
  Status add(const ReleaseEntry& entry) {
    const auto parts = path_components(entry.path);
    if (parts.empty()) return Error{"an archive entry has no name inside the folder"};
    for (const auto part : parts) {
      if (part == "..") return Error{"archive entry " + quoted(entry.path) + " leaves the folder"};
    }
    std::string at;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!at.empty()) at += '/';
      at += parts[i];
      const auto [it, added] = kinds_.emplace(at, Kind::kFolder);
      if (!added && it->second != Kind::kFolder) {
        return Error{"archive entry " + quoted(entry.path) + " is written under the " +
                     (it->second == Kind::kSymlink ? "link " : "file ") + quoted(at)};
      }
    }
    if (entry.kind == Kind::kHardLink && kind_of(entry.target) != Kind::kFile &&
        kind_of(entry.target) != Kind::kHardLink) {
      return Error{"archive entry " + quoted(entry.path) + " is a hard link to " +
                   quoted(entry.target) + ", which is not a file the release holds before it"};
    }
    const std::string path = (at.empty() ? "" : at + "/") + std::string(parts.back());
    const auto [it, added] = kinds_.emplace(path, entry.kind);
    if (!added && !(it->second == Kind::kFolder && entry.kind == Kind::kFolder)) {
      return Error{"archive entry " + quoted(entry.path) + " is given twice"};
    }
    if (entry.kind == Kind::kSymlink) links_.emplace(path, entry.target);
    return ok_status();
  }

  // Where the link at `link_path` leads: resolved as the system opens a path,
  // one component at a time, each link's text taking its place, among the
  // release's own entries only.
  Status check_link(const std::string& link_path, std::string_view text) const {
    const std::string link = "link " + quoted(link_path) + " to " + quoted(text);
    std::vector<std::string> at;
    for (const auto part : path_components(link_path)) at.emplace_back(part);
    at.pop_back();
    std::deque<std::string> pending;
    if (text.empty()) return Error{"the release's " + link + " is empty"};
    if (text.front() == '/') return Error{"the release's " + link + " is absolute"};
    const auto parts = link_parts(text);
    pending.assign(parts.begin(), parts.end());
    int hops = 0;
    while (!pending.empty()) {
      std::string part = std::move(pending.front());
      pending.pop_front();
      if (part == ".") continue;  // at is a folder: the text's last "/" holds
      if (part == "..") {
        if (at.empty()) return Error{"the release's " + link + " leads out of the folder"};
        at.pop_back();
        continue;
      }
      std::string next;
      for (const auto& piece : at) next += piece + "/";
      next += part;
      const auto kind = kind_of(next);
      if (!kind) {
        return Error{"the release's " + link + " leads to " + quoted(next) +
                     ", which the release does not hold"};
      }
      if (*kind == Kind::kSymlink) {
        if (++hops > kMaxLinkHops) return Error{"the release's " + link + " loops"};
        const std::string& further = links_.at(next);
        if (further.empty() || further.front() == '/') {
          return Error{"the release's " + link + " leads out of the folder through " +
                       quoted(next)};
        }
        const auto expanded = link_parts(further);
        pending.insert(pending.begin(), expanded.begin(), expanded.end());
        continue;
      }
      if (*kind != Kind::kFolder && !pending.empty()) {
        return Error{"the release's " + link + " goes on under the file " + quoted(next)};
      }
      at.push_back(std::move(part));
    }
    return ok_status();
  }

 private:
  std::optional<Kind> kind_of(const std::string& path) const {
    const auto it = kinds_.find(path);
    if (it == kinds_.end()) return std::nullopt;
    return it->second;
  }

  std::unordered_map<std::string, Kind> kinds_;
  std::unordered_map<std::string, std::string> links_;  // each link's text
};

ReleasePlan::ReleasePlan() : tree_(std::make_unique<Tree>()) {}
ReleasePlan::~ReleasePlan() = default;

Status ReleasePlan::add(ReleaseEntry entry) {
  if (auto added = tree_->add(entry); !added) return added;
  needed_ = saturating_add(needed_, on_disk(entry));
  if (needed_ > kMaxUnpackedBytes) {
    return Error{"the release unpacks to more than " + size_text(kMaxUnpackedBytes) +
                 ", the most a release may take"};
  }
  entries_.push_back(std::move(entry));
  return ok_status();
}

Result<std::uint64_t> ReleasePlan::finish() const {
  // Checked once the whole tree is known: a link may lead through entries
  // that come after it in the archive.
  for (const auto& entry : entries_) {
    if (entry.kind != ReleaseEntry::Kind::kSymlink) continue;
    if (auto inside = tree_->check_link(entry.path, entry.target); !inside) {
      return Error{inside.error()};
    }
  }
  return needed_;
}

Result<std::uint64_t> admit_release(const std::vector<ReleaseEntry>& entries) {
  ReleasePlan plan;
  for (const auto& entry : entries) {
    if (auto added = plan.add(entry); !added) return Error{added.error()};
  }
  return plan.finish();
}

Status check_free_space(std::string_view folder, std::uint64_t needed, std::uint64_t available) {
  if (needed > available) return Error{disk_full_text(folder, needed, available)};
  return ok_status();
}

std::string disk_full_text(std::string_view folder, std::uint64_t needed, std::uint64_t available) {
  std::string text = "the disk is full";
  if (needed > 0) {
    text += ": the update needs " + size_text(needed);
    if (!folder.empty()) text += " in " + std::string(folder);
    if (available != UINT64_MAX) text += ", and " + size_text(available) + " are free there";
  }
  return text + "; free some space and update again";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Bumped where the printed figure would read 1000.
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 99.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace tidewick::update
