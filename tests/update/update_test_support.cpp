#include "update/update_test_support.h"

#include <linux/capability.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_app.h"

namespace tidewick::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string tls_file(const char* name) { return std::string(TIDEWICK_TEST_TLS_DIR) + "/" + name; }

}  // namespace

// Starts the program and blocks until its first line arrives, its output ends or 20 seconds pass.
ReportingService::ReportingService(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& what) {
  // Shared with the callbacks, which may still be called after the constructor has returned or
  // thrown.
  auto first_line = std::make_shared<std::promise<std::string>>();
  // A promise can be set only once and throws the second time. Later lines, and the end of the
  // stream after a first line, must therefore do nothing.
  auto once = std::make_shared<std::once_flag>();
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.events.stdout_line = [first_line, once](std::string_view line) {
    std::call_once(*once, [&] { first_line->set_value(std::string(line)); });
  };
  // A program that ends without a line gives an empty one, so the failure is reported at once
  // instead of after the full wait.
  request.events.end_of_stream = [first_line, once] {
    std::call_once(*once, [&] { first_line->set_value(""); });
  };
  auto child = platform::spawn_child(std::move(request));
  if (!child) throw std::runtime_error("cannot start " + what + ": " + child.error());
  child_ = std::move(*child);
  auto line = first_line->get_future();
  if (line.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    throw std::runtime_error(what + " did not start");
  }
  first_line_ = line.get();
  if (first_line_.empty()) throw std::runtime_error(what + " did not report where it listens");
}

ReportingService::~ReportingService() {
  // Members are destroyed after this body, so the child object still exists when its pid is read.
  if (child_) ::kill(child_->pid(), SIGTERM);
}

namespace {

std::vector<std::string> update_server_args(const std::string& root,
                                            const std::vector<std::string>& extra_args) {
  // The interpreter is the program started, so the script comes first among its arguments.
  std::vector<std::string> args = {
      TIDEWICK_UPDATE_TEST_SERVER, "--root", root, "--cert", tls_file("server.pem"), "--key",
      tls_file("server.key")};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return args;
}

}  // namespace

UpdateServer::UpdateServer(const std::string& root, const std::vector<std::string>& extra_args)
    : service_(kPython, update_server_args(root, extra_args), "the test server") {
  // port() is 0 when the first line does not begin with a number, so a line such as "ready" ends
  // up here.
  if (port() <= 0) throw std::runtime_error("the test server did not report its port");
}

std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

// Output from both streams goes into one string. An exit code of -1 also stands for a program that
// could not be started or did not finish in time, with the reason as the output.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
  struct Shared {
    std::mutex mutex;
    std::string output;
    int code = -1;
    std::promise<void> done;
  };
  // Owned jointly with the callbacks: after a timeout this function returns while they may still
  // be called.
  auto shared = std::make_shared<Shared>();
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.events.stdout_line = [shared](std::string_view line) {
    std::lock_guard lock(shared->mutex);
    shared->output.append(line);
  };
  request.events.stderr_chunk = [shared](std::string_view chunk) {
    std::lock_guard lock(shared->mutex);
    shared->output.append(chunk);
  };
  request.events.terminated = [shared](int code) { shared->code = code; };
  request.events.end_of_stream = [shared] { shared->done.set_value(); };
  auto child = platform::spawn_child(std::move(request));
  if (!child) return {-1, child.error()};
  // Waits for the end of the output, not just of the program, so that the last lines are included.
  if (shared->done.get_future().wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    ::kill((*child)->pid(), SIGKILL);
    return {-1, program + " did not finish"};
  }
  std::lock_guard lock(shared->mutex);
  return {shared->code, shared->output};
}

std::string make_release(const std::string& folder, const std::string& version,
                         const std::string& secret_key, const std::string& base_url,
                         const std::string& output) {
  auto run = run_program(TIDEWICK_MAKE_RELEASE, {folder, version, secret_key, base_url, output});
  if (run.exit_code != 0) throw std::runtime_error("make-release failed: " + run.output);
  // Put together here, not read from the tool, so it has to match the name the tool gives: version
  // 0.1.1 makes tidewick-0.1.1-linux-x86_64.tar.gz.
  return output + "/tidewick-" + version + "-linux-x86_64.tar.gz";
}

std::pair<std::string, std::string> generate_minisign_keys(const std::string& dir) {
  const std::string pub = dir + "/other.pub", key = dir + "/other.key";
  // -W makes a key without a password, so that signing with it later does not stop to ask for one.
  auto run = run_program(TIDEWICK_MINISIGN, {"-G", "-W", "-p", pub, "-s", key});
  if (run.exit_code != 0) throw std::runtime_error("minisign -G failed: " + run.output);
  return {pub, key};
}

std::string minisign_sign(const std::string& file, const std::string& secret_key, bool legacy) {
  // The signature goes beside the file as `file`.minisig, replacing one already there, such as the
  // one made with a release.
  std::vector<std::string> args{"-S", "-s", secret_key, "-m", file, "-x", file + ".minisig"};
  if (legacy) args.push_back("-l");
  auto run = run_program(TIDEWICK_MINISIGN, args);
  if (run.exit_code != 0) throw std::runtime_error("minisign -S failed: " + run.output);
  return read_file(file + ".minisig");
}

std::string test_secret_key() { return std::string(TIDEWICK_UPDATE_TEST_KEYS) + "/test-key.key"; }
std::string test_public_key() { return std::string(TIDEWICK_UPDATE_TEST_KEYS) + "/test-key.pub"; }

void make_stand_in_install(const std::string& dir, const std::string& version) {
  std::filesystem::create_directories(dir + "/icons");
  // The version is part of the script, so the Launchers of two versions differ in content. It
  // finds its folder from $0, so it reports into the right place after the folder has been moved.
  write_file(dir + "/tidewick",
             "#!/bin/sh\n# Stand-in Launcher: reports which version was started.\n"
             "echo " +
                 version + " > \"$(dirname \"$0\")/started-version\"\n");
  // These are the same in every version, so they cannot show whether an update took place.
  for (const char* program : {"tidewick-desk", "tidewick-https"}) {
    write_file(dir + "/" + program, "#!/bin/sh\nexit 0\n");
    ::chmod((dir + "/" + program).c_str(), 0755);
  }
  ::chmod((dir + "/tidewick").c_str(), 0755);
  for (const char* icon : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    write_file(dir + "/icons/" + icon, "icon of " + version);
  }
  // An unpacked release also lists its files (see make-release).
  write_file(dir + "/.tidewick-files",
             "icons/128x128.png\nicons/128x128@2x.png\nicons/32x32.png\ntidewick\n"
             "tidewick-desk\ntidewick-https\n");
}

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // relative() resolves links in both paths, so a `dir` that is itself a link gives the same
    // names as the folder it leads to.
    paths.insert(std::filesystem::relative(entry.path(), dir).string());
  }
  return paths;
}

// The reduced rights end with the thread, so the caller keeps its own. `work` may use the caller's
// variables, as join() waits for it, but must not throw: an exception leaving a thread ends the
// process.
void run_as_a_user(const std::function<void()>& work) {
  std::thread([&] {
    if (::geteuid() == 0) {
      // Pid 0 means the calling thread. This version of the interface spreads the capabilities
      // over two 32-bit words, hence the array of two.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) == 0) {
        // Both capabilities have numbers below 32, so they are in the first word: bits 1 and 2, a
        // mask of 6. The others stay.
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header, data);
      }
    }
    work();
  }).join();
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the file can be read as soon as
  // this returns. The folder has to exist already.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string base64(const std::string& bytes) {
  // The length includes a terminating NUL: 3 bytes need 4 characters and so 5 here, cut back to 4
  // below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace tidewick::testing
