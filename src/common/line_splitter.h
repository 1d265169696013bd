// Cuts a byte stream into lines as it arrives, with a bound on line length so
// a writer that never ends its line cannot make the reader grow without limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tidewick {

class LineSplitter {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  // Lines longer than `max_line_bytes` (line feed included) are dropped whole.
  explicit LineSplitter(std::size_t max_line_bytes) : max_line_(max_line_bytes) {}

  // Hands every line completed by `bytes` to `on_line`, line feed included.
  void feed(std::string_view bytes, const LineHandler& on_line);

  // End of stream: a last piece without a line feed is a line too.
  void finish(const LineHandler& on_line);

 private:
  std::size_t max_line_;
  std::string partial_;
  bool discarding_ = false;  // inside an over-long line, until its line feed
};

}  // namespace tidewick
