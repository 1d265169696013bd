/*
 * Turns the update server's JSON into a Manifest and picks a platform's entry from it. Parsing
 * stops at the first fault and returns its text, so a caller gets either a fully checked manifest
 * or none. The release comes in one of two shapes, a map of platforms or a single top-level entry,
 * and the lookup relies on parse_manifest filling just one of them. Signatures are only required
 * to be present and not empty; their content is not looked at here.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

namespace tidewick::update {
namespace {

using nlohmann::json;

// Reads `count` digits at `pos` as a number, or -1.
int digits_at(std::string_view s, std::size_t pos, std::size_t count) {
  // Also covers positions past the end, so callers may ask for fields of a text that is too short.
  if (pos + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, since it indexes the table. February has 29 days in 2024 and 2000 but
// 28 in 1900, which 100 divides and 400 does not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// An absolute URL: a scheme, ':', and a rest without spaces or control
// characters. Which schemes may be fetched is the HTTPS client's decision.
bool is_url(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == s.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme starts with a letter; digits, '+', '-' and '.' may only follow.
    if (!(alpha || (i > 0 && other))) return false;
  }
  for (const char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The pointer leads into `object` and is valid only as long as that lives unchanged.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<std::string> string_member(const json& object, const char* name, const std::string& where) {
  const json* value = member(object, name);
  if (!value) return Error{where + " has no \"" + name + "\""};
  if (!value->is_string()) return Error{where + ": \"" + name + "\" is not a string"};
  return value->get<std::string>();
}

Result<PlatformEntry> parse_entry(const json& object, const std::string& where) {
  auto url = string_member(object, "url", where);
  if (!url) return Error{url.error()};
  if (!is_url(*url)) return Error{where + ": \"url\" is not a URL"};
  auto signature = string_member(object, "signature", where);
  if (!signature) return Error{signature.error()};
  if (signature->empty()) return Error{where + ": \"signature\" is empty"};
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  // yyyy-mm-ddThh:mm:ss
  const int year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
  const int hour = digits_at(s, 11, 2), minute = digits_at(s, 14, 2), second = digits_at(s, 17, 2);
  // The day's upper bound comes last because days_in_month needs the month already checked. Second
  // 60 admits a leap second.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || day > days_in_month(year, month)) {
    return false;
  }
  // The seconds field was read, so the text has at least 19 characters and these indexes exist.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':') {
    return false;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == first) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  const int offset_hour = digits_at(s, pos + 1, 2), offset_minute = digits_at(s, pos + 4, 2);
  // The length is compared first: only then is s[pos + 3] known to exist. In "+09:00" the sign is
  // at pos, the colon at pos + 3 and the end at pos + 6.
  return pos + 6 == s.size() && s[pos + 3] == ':' && offset_hour >= 0 && offset_hour <= 23 &&
         offset_minute >= 0 && offset_minute <= 59;
}

Result<Manifest> parse_manifest(std::string_view body) {
  const json root = json::parse(body, nullptr, false);
  // With exceptions off, broken JSON gives a discarded value, which is not an object either.
  if (!root.is_object()) return Error{"the update manifest is not a JSON object"};
  const std::string where = "the update manifest";

  Manifest manifest;
  // `name` is the older spelling of `version`.
  const char* const version_field = member(root, "version") ? "version" : "name";
  if (!member(root, version_field)) return Error{where + " has no \"version\""};
  auto version_text = string_member(root, version_field, where);
  if (!version_text) return Error{version_text.error()};
  auto version = parse_semver(*version_text);
  if (!version) return Error{where + ": " + version.error()};
  manifest.version = std::move(*version);

  // Notes, date and, beside `platforms`, the top-level URL are checked but not kept; a wrong one
  // still fails the manifest.
  if (const json* notes = member(root, "notes"); notes && !notes->is_string()) {
    return Error{where + ": \"notes\" is not a string"};
  }
  if (member(root, "pub_date")) {
    auto pub_date = string_member(root, "pub_date", where);
    if (!pub_date) return Error{pub_date.error()};
    if (!is_rfc3339_date_time(*pub_date)) {
      return Error{where + ": \"pub_date\" is not an RFC 3339 date-time"};
    }
  }
  if (member(root, "url")) {
    auto url = string_member(root, "url", where);
    if (!url) return Error{url.error()};
    if (!is_url(*url)) return Error{where + ": \"url\" is not a URL"};
  }

  // Even an empty `platforms` object counts as present, so the top-level entry is then not used.
  if (const json* platforms = member(root, "platforms")) {
    if (!platforms->is_object()) return Error{where + ": \"platforms\" is not an object"};
    for (const auto& [key, value] : platforms->items()) {
      const std::string entry_where = where + ", platform \"" + key + "\"";
      if (!value.is_object()) return Error{entry_where + " is not an object"};
      // One bad entry fails the whole manifest, even if it is for another platform.
      auto entry = parse_entry(value, entry_where);
      if (!entry) return Error{entry.error()};
      manifest.platforms.emplace(key, std::move(*entry));
    }
  } else {
    auto entry = parse_entry(root, where);
    if (!entry) return Error{entry.error()};
    manifest.every_platform = std::move(*entry);
  }
  return manifest;
}

Result<PlatformEntry> find_platform_entry(const Manifest& manifest,
                                          const std::vector<std::string>& keys) {
  if (manifest.every_platform) return *manifest.every_platform;
  for (const auto& key : keys) {
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  }
  std::string tried;
  // Keys "a" and "b" give "a or b".
  for (const auto& key : keys) tried += (tried.empty() ? "" : " or ") + key;
  return Error{"the update manifest has no release for " +
               (tried.empty() ? "this platform" : tried)};
}

}  // namespace tidewick::update
