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

// What the view gets for a request of `uri`: the embedded file at its path
// when `uri` lies under `origin`, 404 for any other
// address, 500 for a damaged file. The query and fragment do not count.
struct PageResponse {
  int status;
  std::string_view content_type;
  std::string body;
};
PageResponse answer_page_request(std::span<const EmbeddedFile> files, std::string_view origin,
                                 std::string_view uri);

// The page's files (generated at build time from the page's build output).
std::span<const EmbeddedFile> page_files();

// The bridge script the web view injects into the page (generated at build
// time from bridge.js).
std::string_view bridge_script();

}  // namespace tidewick::shell
