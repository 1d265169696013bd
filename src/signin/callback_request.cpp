/*
 * Cuts the query out of a raw request target, walks its pairs and decodes the first match; headers
 * are searched separately, in order. Malformed input raises no error: it is passed over or kept as
 * sent.
 */
#include "signin/callback_request.h"

#include <optional>

#include "common/utf8.h"

namespace tidewick::signin {
namespace {

std::optional<unsigned char> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return std::nullopt;
}

std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie inside the value, so a trailing "%4" is copied unchanged.
    if (value[i] == '%' && i + 2 < value.size()) {
      const auto high = hex_value(value[i + 1]);
      const auto low = high ? hex_value(value[i + 2]) : std::nullopt;
      if (high && low) {
        out.push_back(static_cast<char>((*high << 4) | *low));
        // With the loop's own step this passes the whole escape, so nothing is decoded twice:
        // "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string code_from_target(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('?'));

  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The name is compared undecoded, so "c%6Fde=x" does not match.
    if (eq != std::string_view::npos && pair.substr(0, eq) == "code") {
      const std::string_view raw = pair.substr(eq + 1);
      std::string decoded = percent_decode(raw);
      return utf8::is_valid(decoded) ? decoded : std::string(raw);
    }
    // The last pair must end the loop here: npos + 1 wraps to 0, which would remove nothing and
    // repeat the pair forever.
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

// The result points into the caller's header storage and must not outlive it.
std::string_view accept_language(std::span<const HeaderField> headers) {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, "accept-language")) return header.value;
  }
  return {};
}

}  // namespace tidewick::signin
