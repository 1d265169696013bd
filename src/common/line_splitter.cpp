/*
 * Passes whole lines on as views into the caller's bytes, gathering in partial_ only those split
 * across feed calls.
 */
#include "common/line_splitter.h"

namespace tidewick {

void LineSplitter::feed(std::string_view bytes, const LineHandler& on_line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece =
        bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1);
    bytes.remove_prefix(piece.size());
    const bool complete = piece.back() == '\n';

    if (discarding_) {
      if (complete) discarding_ = false;
      continue;
    }
    // With a limit of 8, 5 bytes held plus 4 more drop the line, and discarding_ skips any
    // remainder.
    if (partial_.size() + piece.size() > max_line_) {
      partial_.clear();
      discarding_ = !complete;
      continue;
    }
    if (!complete) {
      partial_.append(piece);
      continue;
    }
    if (partial_.empty()) {
      on_line(piece);  // the common case: no copy
    } else {
      partial_.append(piece);
      // The view holds only until partial_ is cleared.
      on_line(partial_);
      partial_.clear();
    }
  }
}

void LineSplitter::finish(const LineHandler& on_line) {
  if (!partial_.empty() && !discarding_) on_line(partial_);
  // A later feed then starts afresh.
  partial_.clear();
  discarding_ = false;
}

}  // namespace tidewick
