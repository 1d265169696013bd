/*
 * Finds a compiled-in file by its exact path, decompresses it and turns the outcome into a
 * response. No such file is an empty optional and becomes 404. A failed decompression is an error,
 * which is logged and becomes 500.
 */
#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "common/log.h"

namespace tidewick::shell {

Result<std::optional<ServedFile>> serve_embedded(std::span<const EmbeddedFile> files,
                                                 std::string_view path) {
  const auto file = std::find_if(files.begin(), files.end(),
                                 [path](const EmbeddedFile& f) { return f.path == path; });
  if (file == files.end()) return std::optional<ServedFile>();

  std::string body(file->size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so output shorter than
  // recorded is caught too.
  std::size_t size = body.size();
  const auto decoded = BrotliDecoderDecompress(
      file->compressed.size(), reinterpret_cast<const std::uint8_t*>(file->compressed.data()),
      &size, reinterpret_cast<std::uint8_t*>(body.data()));
  if (decoded != BROTLI_DECODER_RESULT_SUCCESS || size != file->size) {
    return Error{"embedded file " + std::string(path) + " is damaged"};
  }
  return std::optional<ServedFile>(ServedFile{file->content_type, std::move(body)});
}

PageResponse answer_page_request(std::span<const EmbeddedFile> files, std::string_view origin,
                                 std::string_view uri) {
  PageResponse not_found{404, "text/plain", "not found"};
  if (uri.size() <= origin.size() || uri.substr(0, origin.size()) != origin ||
      uri[origin.size()] != '/') {
    return not_found;
  }
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto file = serve_embedded(files, path);
  if (!file) {
    log::error("page", file.error());
    return {500, "text/plain", "damaged"};
  }
  if (!file->has_value()) return not_found;
  return {200, (*file)->content_type, std::move((*file)->body)};
}

}  // namespace tidewick::shell
