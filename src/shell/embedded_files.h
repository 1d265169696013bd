// Files compiled into the executable, Brotli-compressed (the page), and how
// one of them is served: decompressed, with the content type of its extension.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::shell {

struct EmbeddedFile {
  std::string_view path;          // the request path, "/assets/index-….js"
  std::string_view content_type;  // "text/javascript"
  std::string_view compressed;    // Brotli
  std::size_t size;               // once decompressed
};

struct ServedFile {
  std::string_view content_type;
  std::string body;
};

// The file embedded under request path `path`, decompressed; nothing when no
// file has that path.
Result<std::optional<ServedFile>> serve_embedded(std::span<const EmbeddedFile> files,
                                                 std::string_view path);

// The page's files (generated at build time from the page's build output).
std::span<const EmbeddedFile> page_files();

}  // namespace tidewick::shell
