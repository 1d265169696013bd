/*
 * Picks the status lines out of a chunk of Engine output and passes each one on as a view into
 * that chunk, valid only as long as the chunk's bytes are.
 */
#include "engine/status_lines.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace tidewick::engine {
namespace {

bool is_status_object(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;  // also the "did not parse" case
  const auto evt = value.find("evt");
  // The type is checked first because get_ref throws on a value that is not a string.
  return evt != value.end() && evt->is_string() && evt->get_ref<const std::string&>() == "status";
}

}  // namespace

void for_each_status_line(std::string_view chunk,
                          const std::function<void(std::string_view)>& on_status) {
  if (!utf8::is_valid(chunk)) return;
  while (!chunk.empty()) {
    const std::size_t lf = chunk.find('\n');
    // Without a line feed lf is npos, and substr takes the whole rest as the last line.
    std::string_view line = chunk.substr(0, lf);
    chunk.remove_prefix(lf == std::string_view::npos ? chunk.size() : lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = utf8::trim_whitespace(line);
    if (!line.empty() && is_status_object(line)) on_status(line);
  }
}

}  // namespace tidewick::engine
