/*
 * Builds a one-line description of the running system from uname: system name, release and
 * machine, or "unknown".
 */
#include "ports/system_info.h"

#include <sys/utsname.h>

namespace tidewick::platform {

std::string system_description() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace tidewick::platform
