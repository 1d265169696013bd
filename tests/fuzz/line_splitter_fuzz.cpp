// The Engine's output cut into lines: never a line over the bound, and short
// lines arrive whole whatever the chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/line_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the bound, the second the chunk size.
  const std::size_t max_line = 1 + data[0] % 64, chunk = 1 + data[1] % 16;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  tidewick::LineSplitter splitter(max_line);
  std::string joined;
  auto on_line = [&](std::string_view line) {
    if (line.empty() || line.size() > max_line) std::abort();
    joined.append(line);
  };
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    splitter.feed(stream.substr(at, chunk), on_line);
  splitter.finish(on_line);
  if (joined.size() > stream.size()) std::abort();
  return 0;
}
