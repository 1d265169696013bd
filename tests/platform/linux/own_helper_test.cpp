// A running Launcher keeps its own release's HTTPS helper for as long as it
// runs: another Launcher's update that swaps the folder away, or one that
// replaces the helper in place, leaves every request to the helper it started
// with, and a helper missing at its start stays missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/posix_process.h"
#include "support/test_app.h"

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

// A copy of `program` at `to` whose own bytes say which release it is.
void copy_program(const std::string& program, const std::string& to, const std::string& release) {
  fs::copy_file(program, to, fs::copy_options::overwrite_existing);
  if (!release.empty())
    std::ofstream(to, std::ios::app | std::ios::binary) << "\nrelease=" << release << "\n";
  ::chmod(to.c_str(), 0755);
}

// The second Launcher, started from its folder, asked for one request a line.
class SecondLauncher {
 public:
  explicit SecondLauncher(const std::string& program) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto pid = spawn_program(program, {}, in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    EXPECT_TRUE(pid) << pid.error();
    pid_ = pid ? *pid : -1;
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~SecondLauncher() {
    std::fclose(to_);
    std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  std::string line() {
    char* text = nullptr;
    std::size_t size = 0;
    const ssize_t n = ::getline(&text, &size, from_);
    std::string got = n > 0 ? std::string(text, static_cast<std::size_t>(n) - 1) : "(ended)";
    std::free(text);
    return got;
  }

  std::string request() {
    std::fputs("go\n", to_);
    std::fflush(to_);
    return line();
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

enum class Change { kSwapped, kReplacedInPlace };

TEST(OwnHttpsHelperTest, ALauncherRunsItsOwnReleasesHelperWhateverBecomesOfItsFolder) {
  const struct {
    const char* why;
    Change change;
  } cases[] = {
      {"another Launcher's update swapped the folder whole and removed the old one",
       Change::kSwapped},
      {"an update replaced the helper in place with a later release's", Change::kReplacedInPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir parent;
    const std::string app = parent.file("app"), next = parent.file(".app.new");
    fs::create_directories(app);
    copy_program(TIDEWICK_SECOND_LAUNCHER, app + "/tidewick", "");
    copy_program(TIDEWICK_NAMING_HELPER, app + "/tidewick-https", "old");

    SecondLauncher launcher(app + "/tidewick");
    ASSERT_EQ(launcher.line(), "held");
    // Its helper holds its three streams and nothing else of the Launcher's.
    EXPECT_EQ(launcher.request(), "release=old fds=0,1,2");

    if (c.change == Change::kSwapped) {
      fs::create_directories(next);
      copy_program(TIDEWICK_SECOND_LAUNCHER, next + "/tidewick", "");
      copy_program(TIDEWICK_NAMING_HELPER, next + "/tidewick-https", "new");
      ASSERT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE), 0);
      fs::remove_all(next);
    } else {
      copy_program(TIDEWICK_NAMING_HELPER, app + "/.tidewick-https.new", "new");
      fs::rename(app + "/.tidewick-https.new", app + "/tidewick-https");
    }
    for (int request = 1; request <= 2; ++request) {
      EXPECT_EQ(launcher.request(), "release=old fds=0,1,2") << "request " << request;
    }
  }
}

TEST(OwnHttpsHelperTest, AHelperMissingAtTheStartIsMissingForEveryRequest) {
  testing::TempDir parent;
  const std::string app = parent.file("app");
  fs::create_directories(app);
  copy_program(TIDEWICK_SECOND_LAUNCHER, app + "/tidewick", "");
  SecondLauncher launcher(app + "/tidewick");
  ASSERT_EQ(launcher.line(), "held");
  // One of a later release put in place after the start is not its own.
  copy_program(TIDEWICK_NAMING_HELPER, app + "/tidewick-https", "new");
  for (int request = 1; request <= 2; ++request) {
    EXPECT_EQ(launcher.request(), "error: the HTTPS helper is missing: " + app +
                                      "/tidewick-https: No such file or directory (127.0.0.1:9)")
        << "request " << request;
  }
}

// What cannot be held is said as the system says it, with its path.
TEST(OwnHttpsHelperTest, WhatCannotBeRunIsNotHeld) {
  testing::TempDir dir;
  copy_program(TIDEWICK_NAMING_HELPER, dir.file("not-executable"), "");
  ::chmod(dir.file("not-executable").c_str(), 0644);
  fs::create_directories(dir.file("a-folder"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.file("missing"), ": No such file or directory"},
      {dir.file("not-executable"), ": Permission denied"},
      {dir.file("a-folder"), ": not a program file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto held = Program::hold(c.path);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), c.path + c.error);
  }
}

}  // namespace
}  // namespace tidewick::platform
