#include "update/refused_versions.h"

#include <fstream>

#include "platform/log_file.h"

namespace tidewick::update {

Status refuse_version(const std::string& version) {
  auto path = platform::state_file_path("refused-versions");
  if (!path) return Error{path.error()};
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  std::ofstream out(*path, std::ios::app | std::ios::binary);
  out << version << '\n';
  out.close();
  if (!out) return Error{"cannot write " + path->string()};
  return ok_status();
}

}  // namespace tidewick::update
