// Engine output: whatever the Engine writes, only status objects reach the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/utf8.h"
#include "engine/status_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view chunk(reinterpret_cast<const char*>(data), size);
  tidewick::engine::for_each_status_line(chunk, [](std::string_view line) {
    if (!tidewick::utf8::is_valid(line)) std::abort();
    // With exceptions turned off, a parse failure yields a discarded value, which is not an object
    // and so aborts below.
    const auto value = nlohmann::json::parse(line, nullptr, false);
    // The type test must come first, since value() throws on anything but an object.
    if (!value.is_object() || value.value("evt", "") != "status") std::abort();
  });
  return 0;
}
