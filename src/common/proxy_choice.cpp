#include "common/proxy_choice.h"

#include <cctype>
#include <vector>

#include "common/url.h"

namespace tidewick::proxy {
namespace {

// The entries of a list separated by ';' or white space.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < list.size()) {
    const auto end = list.find_first_of("; \t\r\n", start);
    const auto entry = list.substr(start, end == std::string_view::npos ? end : end - start);
    if (!entry.empty()) out.push_back(entry);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// '*' stands for any run of characters; the rest is compared without case.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass_list, std::string_view host) {
  for (const auto entry : entries(bypass_list)) {
    if (url::lower(entry) == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
    } else if (glob_matches(entry, host)) {
      return true;
    }
  }
  return false;
}

// The list's proxy for `scheme`: its "scheme=" entry, else its first entry
// that names no scheme; empty when neither is there.
std::string_view entry_for(std::string_view list, std::string_view scheme) {
  std::string_view plain;
  for (const auto entry : entries(list)) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (plain.empty()) plain = entry;
    } else if (url::lower(entry.substr(0, equals)) == scheme) {
      return entry.substr(equals + 1);
    }
  }
  return plain;
}

Result<std::optional<Proxy>> read_entry(std::string_view list, std::string_view scheme) {
  const auto entry = entry_for(list, url::lower(scheme));
  if (entry.empty()) return std::optional<Proxy>{};
  return parse(entry);
}

}  // namespace

Result<std::optional<Proxy>> choose(const UserSettings& settings,
                                    const std::optional<std::string>& script_answer,
                                    std::string_view scheme, std::string_view host) {
  if (script_answer) return read_entry(*script_answer, scheme);
  if (settings.proxy_list.empty() || bypassed(settings.bypass_list, host)) {
    return std::optional<Proxy>{};
  }
  return read_entry(settings.proxy_list, scheme);
}

}  // namespace tidewick::proxy
