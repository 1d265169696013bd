#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace tidewick::update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  std::uint64_t value = 0;
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
    return Error{std::string(what) + " is not a number without leading zeros"};
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return Error{std::string(what) + " is too large"};
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_zeros,
                                                   std::string_view what) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (!is_identifier(part)) return Error{std::string(what) + " has an empty or ill-formed part"};
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return Error{std::string(what) + " has a number with a leading zero"};
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Parses what follows `separator` in `text` into `out` and cuts it off.
Status take_suffix(std::string_view& text, char separator, bool numeric_without_zeros,
                   std::string_view what, std::vector<std::string>& out) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return ok_status();
  auto parts = parse_identifiers(text.substr(at + 1), numeric_without_zeros, what);
  if (!parts) return Error{parts.error()};
  out = std::move(*parts);
  text = text.substr(0, at);
  return ok_status();
}

// Numeric identifiers by value, and below alphanumeric ones, which compare as
// ASCII text. Numerically equal spellings ("01", "1") fall back to text order
// so that only identical identifiers compare equal.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    const auto a_digits = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto b_digits = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = a_digits.size() <=> b_digits.size(); c != 0) return c;
    if (auto c = a_digits.compare(b_digits) <=> 0; c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
  const std::string quoted = "version \"" + std::string(text) + "\"";
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  Semver v;
  // Build metadata first: it may itself contain '-'.
  if (auto build = take_suffix(text, '+', false, "build metadata", v.build); !build) {
    return Error{quoted + ": " + build.error()};
  }
  if (auto pre = take_suffix(text, '-', true, "pre-release", v.pre_release); !pre) {
    return Error{quoted + ": " + pre.error()};
  }

  std::uint64_t* const fields[] = {&v.major, &v.minor, &v.patch};
  const char* const names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return Error{quoted + " is not MAJOR.MINOR.PATCH"};
    }
    auto number = parse_number(text.substr(0, dot), names[i]);
    if (!number) return Error{quoted + ": " + number.error()};
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::strong_ordering compare_precedence(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre_release, b.pre_release);
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

std::string Semver::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Appended, not prefixed: GCC 12 at -O3 misreads "-" + std::string as an
  // overlapping copy (-Wrestrict).
  if (!pre_release.empty()) out.append("-").append(join(pre_release));
  if (!build.empty()) out.append("+").append(join(build));
  return out;
}

}  // namespace tidewick::update
