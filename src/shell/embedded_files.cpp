#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace tidewick::shell {

Result<std::optional<ServedFile>> serve_embedded(std::span<const EmbeddedFile> files,
                                                 std::string_view path) {
  const auto file = std::find_if(files.begin(), files.end(),
                                 [path](const EmbeddedFile& f) { return f.path == path; });
  if (file == files.end()) return std::optional<ServedFile>();

  std::string body(file->size, '\0');
  std::size_t size = body.size();
  const auto decoded = BrotliDecoderDecompress(
      file->compressed.size(), reinterpret_cast<const std::uint8_t*>(file->compressed.data()),
      &size, reinterpret_cast<std::uint8_t*>(body.data()));
  if (decoded != BROTLI_DECODER_RESULT_SUCCESS || size != file->size) {
    return Error{"embedded file " + std::string(path) + " is damaged"};
  }
  return std::optional<ServedFile>(ServedFile{file->content_type, std::move(body)});
}

}  // namespace tidewick::shell
