/*
 * Answers the scripted Engine's questions about its system through prctl, fcntl and /proc; the
 * functions with nothing to do here stay empty.
 */
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "support/scripted_engine_system.h"

void end_with_parent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

void close_input() { std::fclose(stdin); }

long process_id() { return static_cast<long>(::getpid()); }

void use_binary_streams() {}

std::string inherited_handles() {
  std::string open_fds;
  for (int fd = 3; fd < 4096; ++fd) {
    // F_GETFD fails on a number that is not open, so descriptors 3 and 7 give "3 7 ".
    if (::fcntl(fd, F_GETFD) != -1) open_fds += std::to_string(fd) + " ";
  }
  return open_fds;
}

std::string input_access() { return {}; }

std::string own_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

bool hold_file(const std::string& path) { return ::open(path.c_str(), O_RDONLY) >= 0; }
