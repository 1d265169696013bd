#include "platform/linux/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tidewick::platform {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the message, which may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  const ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !sigismember(&old_mask, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

Result<Program> Program::hold(std::string path) {
  if (::access(path.c_str(), X_OK) != 0) return Error{path + ": " + std::strerror(errno)};
  Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return Error{path + ": " + std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{path + ": not a program file"};
  // Above the standard streams, which a start puts in place over whatever
  // they held.
  if (fd.get() <= STDERR_FILENO) {
    Fd above(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (above.get() < 0) return Error{path + ": " + std::strerror(errno)};
    fd = std::move(above);
  }
  Program program(std::move(path));
  program.fd_ = std::move(fd);
  return program;
}

namespace {

// posix_spawn of `file` with `program` as its argv[0]; every descriptor above
// the standard streams is closed in the child but `keep` (close-on-exec,
// so that it is gone once the program runs).
Result<pid_t> spawn_file(const char* file, const std::string& program,
                         const std::vector<std::string>& args, int in, int out, int err, int keep) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[] = {in, out, err};
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    if (streams[target] >= 0) posix_spawn_file_actions_adddup2(&actions, streams[target], target);
  }
  if (keep > STDERR_FILENO) {
    // Closing one that is not open is no error for posix_spawn.
    for (int fd = STDERR_FILENO + 1; fd < keep; ++fd)
      posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, keep + 1);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{os_error_text(rc)};
  return pid;
}

}  // namespace

Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            int in, int out, int err) {
  return spawn_file(program.c_str(), program, args, in, out, err, -1);
}

Result<pid_t> spawn_program(const Program& program, const std::vector<std::string>& args, int in,
                            int out, int err) {
  if (program.fd() < 0) return spawn_program(program.path(), args, in, out, err);
  // The held file itself, through the child's own copy of its descriptor.
  const std::string file = "/proc/self/fd/" + std::to_string(program.fd());
  return spawn_file(file.c_str(), program.path(), args, in, out, err, program.fd());
}

}  // namespace tidewick::platform
