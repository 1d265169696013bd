// Where the running executable lives, from /proc/self/exe.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ports/executable_dir.h"

namespace tidewick::platform {

Result<std::string> executable_dir() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink neither terminates the text nor reports truncation, so a result that fills all 4096
  // bytes counts as cut off and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return Error{std::string("cannot locate the running executable: ") + std::strerror(errno)};
  }
  path.resize(static_cast<std::size_t>(n));
  // /opt/app/bin/tool gives /opt/app/bin; an executable directly in the root gives an empty
  // string, to which program_beside_executable adds the slash and name.
  return path.substr(0, path.rfind('/'));
}

Result<std::string> program_beside_executable(std::string_view program) {
  auto dir = executable_dir();
  if (!dir) return Error{dir.error()};
  std::string path = *dir + "/" + std::string(program);
  if (::access(path.c_str(), X_OK) != 0) {
    return Error{path + ": " + std::strerror(errno)};
  }
  return path;
}

}  // namespace tidewick::platform
