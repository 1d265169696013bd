#include "platform/windows/command_line.h"

namespace tidewick::platform {
namespace {

void append_quoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: then each is doubled,
    // and the quote itself is escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  out += L'"';
}

}  // namespace

std::wstring quote_command_line(const std::vector<std::wstring>& argv) {
  std::wstring out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += L' ';
    append_quoted(out, arg);
  }
  return out;
}

}  // namespace tidewick::platform
