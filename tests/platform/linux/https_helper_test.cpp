// The Launcher's side of the HTTPS helper against a stand-in helper that
// fails in each way a helper can, and against the real one where the
// Launcher itself goes away.
#include "platform/linux/https_helper_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"
#include "support/test_app.h"

namespace tidewick::platform {
namespace {

using namespace std::chrono_literals;

// A request that carries what must never show outside the two processes.
HttpRequest secret_request() {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://stand-in.example:8443/token?state=secret-state";
  request.headers = {"Authorization: Bearer secret-session-token"};
  request.body = "code=secret-code&code_verifier=secret-verifier";
  return request;
}

struct Outcome {
  Result<long> status = Error{"not run"};
  std::string body;
};

Outcome run_stand_in(const char* how, const HttpRequest& request = secret_request(),
                     const HelperLimits& limits = {}, std::size_t accept_bytes = 1 << 20) {
  ::setenv("HTTPS_STAND_IN", how, 1);
  Outcome outcome;
  outcome.status = download_through_helper(
      Program(TIDEWICK_HTTPS_STAND_IN), request,
      [&](std::string_view piece) {
        if (outcome.body.size() + piece.size() > accept_bytes) {
          return false;
        }
        outcome.body.append(piece);
        return true;
      },
      limits);
  ::unsetenv("HTTPS_STAND_IN");
  return outcome;
}

// Every helper this process started has been waited for.
void expect_no_children_left() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a helper was left running or unreaped";
}

TEST(HttpsHelperTest, AHelperThatFailsEndsTheRequestWithAnErrorNamingTheHost) {
  HelperLimits quick;
  quick.silence = 1s;
  quick.margin = 500ms;
  HttpRequest one_second = secret_request();
  one_second.timeout_seconds = 1;
  struct Case {
    const char* how;
    const char* error;
    const char* body = "";
    HttpRequest request = secret_request();
  } cases[] = {
      {"dies-at-once", "ended without an answer (exit status 7)"},
      {"dies-mid-body", "ended in the middle of its answer (exit status 1)", "first"},
      {"dies-before-answer", "ended without an answer (killed by signal 9)", "all of it"},
      {"hangs", "the HTTPS helper stopped answering"},
      {"hangs-alive", "did not finish within the request's 1 s", "", one_second},
      {"garbage", "the HTTPS helper's answer is malformed"},
      {"huge-frame", "the HTTPS helper's answer is malformed"},
      {"unknown-frame", "the HTTPS helper's answer is malformed"},
      {"bad-status", "the HTTPS helper's answer is malformed"},
      {"writes-after-answer", "the HTTPS helper's answer is malformed"},
      {"fails", "Could not connect to server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const Outcome outcome = run_stand_in(c.how, c.request, quick);
    ASSERT_FALSE(outcome.status);
    const std::string& error = outcome.status.error();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find("(stand-in.example:8443)"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(outcome.body, c.body);
    expect_no_children_left();
  }
}

TEST(HttpsHelperTest, WhatAProxyDidIsTheWholeErrorAndTheProxyIsLoggedByItsHostAndPort) {
  std::string logged;
  auto previous = log::set_sink([&](const log::Record& record) {
    logged += std::string(record.part) + ": " + std::string(record.message) + "\n";
  });
  const Outcome refused = run_stand_in("proxy-refuses");
  log::set_sink(previous);
  ASSERT_FALSE(refused.status);
  // The proxy's text names the proxy; the server's host would only confuse it.
  EXPECT_EQ(refused.status.error(), "프록시(proxy.corp:3128)가 로그인을 요구합니다 (407)");
  EXPECT_EQ(logged, "https: stand-in.example:8443 through the proxy proxy.corp:3128\n");
  expect_no_children_left();
}

TEST(HttpsHelperTest, TheAnswerArrivesWholeAndTheHelperIsAlwaysWaitedFor) {
  const Outcome answered = run_stand_in("answers");
  ASSERT_TRUE(answered.status) << answered.status.error();
  EXPECT_EQ(*answered.status, 201);
  EXPECT_EQ(answered.body, "hello world");
  expect_no_children_left();

  // One that answers and then does not end is ended.
  HelperLimits quick;
  quick.exit_after_answer = 200ms;
  const Outcome lingered = run_stand_in("lingers", secret_request(), quick);
  ASSERT_TRUE(lingered.status) << lingered.status.error();
  EXPECT_EQ(*lingered.status, 200);
  expect_no_children_left();

  // A body past what the sink takes ends a helper that would write forever.
  const Outcome endless = run_stand_in("endless-body", secret_request(), {}, 1 << 20);
  ASSERT_FALSE(endless.status);
  EXPECT_NE(endless.status.error().find("(stand-in.example:8443)"), std::string::npos);
  EXPECT_LE(endless.body.size(), std::size_t{1} << 20);
  expect_no_children_left();

  // No helper at that path.
  auto missing = download_through_helper(Program("/nonexistent/tidewick-https"), secret_request(),
                                         [](std::string_view) { return true; });
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot start the HTTPS helper"), std::string::npos);
  EXPECT_NE(missing.error().find("(stand-in.example:8443)"), std::string::npos);
}

TEST(HttpsHelperTest, SecretsReachTheHelperOnlyThroughItsInput) {
  // A descriptor of the Launcher's that was opened without close-on-exec.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const Outcome outcome = run_stand_in("reports");
  ::close(leaky);
  ASSERT_TRUE(outcome.status) << outcome.status.error();

  std::istringstream lines(outcome.body);
  std::string fds, cmdline, environ_text;
  std::getline(lines, fds);
  std::getline(lines, cmdline);
  std::getline(lines, environ_text);
  const std::string request((std::istreambuf_iterator<char>(lines)), {});
  EXPECT_EQ(fds, "fds:") << "the helper holds descriptors beyond its three streams";
  // Its command line is the interpreter's and its own path, nothing more.
  EXPECT_EQ(cmdline.find("secret"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find(TIDEWICK_HTTPS_STAND_IN), std::string::npos) << cmdline;
  EXPECT_EQ(environ_text.find("secret"), std::string::npos);
  for (const char* secret :
       {"secret-session-token", "secret-code", "secret-verifier", "secret-state"}) {
    EXPECT_NE(request.find(secret), std::string::npos) << secret;
  }
  expect_no_children_left();
}

// The parent process id in /proc/<pid>/stat, or 0 once it is gone or a zombie.
pid_t live_parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return state == 'Z' || state == 'X' ? 0 : parent;
}

// The live child of `parent` running the HTTPS helper, or 0.
pid_t helper_child_of(pid_t parent) {
  for (pid_t pid = 2; pid < 4 * 1024 * 1024; ++pid) {
    // Faster than reading every entry: only pids that exist are opened.
    if (::kill(pid, 0) != 0) continue;
    if (live_parent_of(pid) != parent) continue;
    char exe[4096] = {};
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
    if (n > 0 && std::string(exe, static_cast<std::size_t>(n)) == TIDEWICK_HTTPS_HELPER) return pid;
  }
  return 0;
}

TEST(HttpsHelperTest, TheRealHelperDoesNotOutliveAKilledLauncher) {
  // A server that takes the connection and never says a word.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    request.https_only = true;
    request.connect_timeout_seconds = 600;
    request.timeout_seconds = 600;
    request.stall_seconds = 0;
    (void)download_through_helper(Program(TIDEWICK_HTTPS_HELPER), request,
                                  [](std::string_view) { return true; });
    ::_exit(0);
  }
  pid_t helper = 0;
  ASSERT_TRUE(testing::eventually([&] { return (helper = helper_child_of(launcher)) != 0; }));
  pollfd connected{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&connected, 1, 10000), 1) << "the helper never connected";

  ::kill(launcher, SIGKILL);
  ASSERT_EQ(::waitpid(launcher, nullptr, 0), launcher);
  EXPECT_TRUE(testing::eventually([&] { return live_parent_of(helper) == 0; }))
      << "the helper " << helper << " runs on without its Launcher";
  ::close(listener);
}

}  // namespace
}  // namespace tidewick::platform
