// The demo Engine: speaks the Engine's line protocol and behaves like the
// real one as far as the Launcher can see.
//
// It keeps a session, a workspace root and a version, and writes a status line
// on every change. One account may run on one machine at a time: a second demo
// Engine signed in with the same account is turned away ("rejected") until the
// first signs out or quits, which stands in for "a Launcher already runs on
// another PC". The lock is a file lock in $TIDEWICK_DEMO_ENGINE_LOCK_DIR
// (default: $XDG_RUNTIME_DIR or /tmp, under tidewick-demo-engine/).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* kVersion = "0.4.0";

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string lock_dir() {
  if (const char* dir = std::getenv("TIDEWICK_DEMO_ENGINE_LOCK_DIR"); dir && *dir) return dir;
  return env_or("XDG_RUNTIME_DIR", "/tmp") + "/tidewick-demo-engine";
}

// A file name for an account: FNV-1a of its identity, so any text is safe.
std::string lock_name(const std::string& account) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : account) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
  return name;
}

class DemoEngine {
 public:
  DemoEngine() : root_(env_or("HOME", "").empty() ? "" : env_or("HOME", "") + "/tidewick") {}

  void handle(const nlohmann::json& command) {
    const std::string cmd = command.value("cmd", "");
    if (cmd == "session") {
      release();
      email_ = string_or_empty(command, "email");
      name_ = string_or_empty(command, "name");
      logged_in_ = true;
      try_claim();
    } else if (cmd == "retry") {
      if (logged_in_ && rejected_) try_claim();
    } else if (cmd == "logout") {
      release();
      logged_in_ = false;
      rejected_ = false;
      email_.clear();
      name_.clear();
    } else if (cmd == "setRoot") {
      root_ = string_or_empty(command, "path");
    } else if (cmd == "quit") {
      release();
      std::exit(0);
    } else {
      std::cerr << "demo engine: unknown command " << cmd << '\n';
      return;
    }
    report();
  }

  void report() const {
    nlohmann::json status = {{"evt", "status"}, {"loggedIn", logged_in_}, {"rejected", rejected_},
                             {"email", email_}, {"name", name_},          {"version", kVersion},
                             {"root", root_}};
    if (rejected_) {
      status["rejectReason"] =
          "이 계정(" + (email_.empty() ? name_ : email_) +
          ")으로 다른 PC에서 tidewick 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.";
    }
    std::cout << status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
              << std::flush;
  }

 private:
  static std::string string_or_empty(const nlohmann::json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? it->get<std::string>() : "";
  }

  void try_claim() {
    const std::string dir = lock_dir();
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + lock_name(email_.empty() ? name_ : email_);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = fd;
      rejected_ = false;
      return;
    }
    if (fd >= 0) ::close(fd);
    rejected_ = true;
  }

  void release() {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // closing drops the lock
    lock_fd_ = -1;
  }

  bool logged_in_ = false;
  bool rejected_ = false;
  std::string email_, name_, root_;
  int lock_fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "--headless") {
    std::cerr << "usage: tidewick-desk --headless\n";
    return 2;
  }
  DemoEngine engine;
  engine.report();
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object()) {
      std::cerr << "demo engine: not a command: " << line.size() << " bytes\n";
      continue;
    }
    engine.handle(command);
  }
  return 0;  // the Launcher has gone away
}
