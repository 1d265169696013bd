// Helpers shared by the update tests and benchmarks: the local HTTPS server,
// running the release tools, and stand-in installs of the Launcher.
#pragma once

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ports/child_process.h"

namespace tidewick::testing {

// A test service that reports where it listens (its port, or an address) as
// its first line of output: started by absolute path, stopped (SIGTERM) when
// destroyed. Throws when it reports nothing within 20 s; `what` names it in
// the error.
class ReportingService {
 public:
  ReportingService(const std::string& program, const std::vector<std::string>& args,
                   const std::string& what);
  ~ReportingService();
  ReportingService(const ReportingService&) = delete;
  ReportingService& operator=(const ReportingService&) = delete;

  const std::string& first_line() const { return first_line_; }
  int port() const { return std::atoi(first_line_.c_str()); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::string first_line_;
};

// The test HTTPS server (https_server.py) serving `root`, trusted through the
// build's test certificate authority. Stopped when destroyed.
class UpdateServer {
 public:
  explicit UpdateServer(const std::string& root, const std::vector<std::string>& extra_args = {});

  int port() const { return service_.port(); }
  std::string url(const std::string& path) const;  // path starts with "/"

 private:
  ReportingService service_;
};

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output and error, interleaved
};

// Runs `program` (absolute path) with `args` and waits for it to end.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args);

// tools/release/make-release; the archive's path on success.
std::string make_release(const std::string& folder, const std::string& version,
                         const std::string& secret_key, const std::string& base_url,
                         const std::string& output);

// A fresh minisign key pair without password in `dir`: {public, secret} paths.
std::pair<std::string, std::string> generate_minisign_keys(const std::string& dir);

// minisign's signature file for `file` made with `secret_key`, legacy form
// when asked; the file's text.
std::string minisign_sign(const std::string& file, const std::string& secret_key, bool legacy);

// The repository's test key pair, which UPDATE_PUBKEY names in test builds.
std::string test_secret_key();
std::string test_public_key();

// An install folder whose stand-in Launcher, when started, writes `version`
// into "started-version" in its own folder.
void make_stand_in_install(const std::string& dir, const std::string& version);

// Names in `dir`, sorted.
std::vector<std::string> folder_entries(const std::string& dir);

void write_file(const std::string& path, const std::string& content);

// Every path under `dir`, relative to it, symbolic links not followed.
std::set<std::string> tree(const std::string& dir);

// Runs `work` on a thread of its own that has not root's power to write into
// any folder, so that a read-only folder is read-only for it as for a user.
// Capabilities belong to a thread, and the threads it starts inherit them.
void run_as_a_user(const std::function<void()>& work);
std::string base64(const std::string& bytes);

}  // namespace tidewick::testing
