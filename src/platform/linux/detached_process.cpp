/*
 * Starts a program that keeps running after the Launcher ends, through one posix_spawn call
 * prepared with file actions, signal attributes, an argument vector and an environment.
 * start_detached is the plain form: it passes default options to spawn_detached, which does the
 * work, and drops the process id. The file actions run in the child in the order they were added,
 * so a descriptor handed over is moved into place before the others are closed.
 */
#include "platform/linux/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace tidewick::platform {

Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::string& working_dir) {
  auto started = spawn_detached(program, args, working_dir, {});
  if (!started) return Error{started.error()};
  return ok_status();
}

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir, const DetachedOptions& options) {
  if (program.empty() || program.front() != '/') return Error{"not an absolute path: " + program};
  if (::access(program.c_str(), X_OK) != 0) return Error{program + ": " + std::strerror(errno)};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets and pipes the Launcher holds (the Engine's, a callback listener)
  // must not stay open in the new copy: only the one it is given.
  constexpr int kPassed = STDERR_FILENO + 1;
  // With pass_fd 9, the child gets it as 3 and everything from 4 up is closed, 9 included; with
  // nothing to pass, closing starts at 3.
  if (options.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.pass_fd, kPassed);
  posix_spawn_file_actions_addclosefrom_np(&actions, options.pass_fd >= 0 ? kPassed + 1 : kPassed);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask would otherwise survive the exec, and the program could
  // start deaf to SIGTERM.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  // The pointers are taken only once argv_storage is complete, since a vector that grows moves its
  // strings.
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The Launcher's environment, with the given variables in place of any of
  // their names.
  std::vector<std::string> env_storage(options.environment);
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // The name keeps its equals sign, so a given PATH=/x replaces PATH but leaves PATH_EXTRA
    // alone.
    const auto name = text.substr(0, text.find('=') + 1);
    if (std::none_of(options.environment.begin(), options.environment.end(),
                     [&](const std::string& given) { return given.rfind(name, 0) == 0; })) {
      env_storage.emplace_back(text);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return Error{"cannot start " + program + ": " + std::strerror(rc)};

  // Collects its exit status should the Launcher still be running then, so
  // it leaves no zombie behind.
  if (options.reap) {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return pid;
}

}  // namespace tidewick::platform
