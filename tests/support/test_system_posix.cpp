/*
 * Gives the tests their environment variables, temporary folders, memory peak, process kill and
 * inheritable descriptor through POSIX calls, along with the exact error texts they compare
 * against.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/test_system.h"

namespace tidewick::testing {

void set_env(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::string make_temp_dir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
  // mkdtemp overwrites the six X in place, so `pattern` holds the finished path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

std::uint64_t peak_memory_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

void kill_process(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

// Without O_CLOEXEC the descriptor stays open across exec, which is what makes it a probe.
InheritableProbe::InheritableProbe() : handle_(::open("/dev/null", O_RDONLY)) {}
InheritableProbe::~InheritableProbe() { ::close(static_cast<int>(handle_)); }

bool pipe_shows_a_live_reader_closing() { return true; }

// These are the texts of ENOENT, 2, and EPIPE, 32; they are compared whole, number included.
std::string missing_program_text() { return "No such file or directory (os error 2)"; }
bool is_closed_pipe_text(const std::string& text) { return text == "Broken pipe (os error 32)"; }

}  // namespace tidewick::testing
