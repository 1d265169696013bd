/*
 * Provides test fixtures: an app handle with its own main thread and event record, guards that
 * restore the environment and remove folders, and helpers to read files and poll.
 */
#include "support/test_app.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/main_thread.h"
#include "support/test_system.h"

namespace tidewick::testing {

// loop_ is declared before main_thread_, so it exists by the time the thread uses it.
TestApp::TestApp()
    : main_thread_([this] {
        runtime::bind_main_thread();
        loop_.run();
      }) {}

TestApp::~TestApp() {
  // The loop must be told to quit before the join, which would otherwise wait forever.
  loop_.quit(0);
  main_thread_.join();
}

void TestApp::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  cv_.notify_all();
}

std::vector<EmittedEvent> TestApp::wait_for_events(std::size_t count,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  // After a timeout this holds fewer than `count` events, so callers need to check the size.
  return events_;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // An unset variable leaves previous_ empty, which the destructor tells apart from one set to an
  // empty string.
  if (const char* old = std::getenv(name)) previous_ = old;
  set_env(name, value.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    set_env(name_.c_str(), previous_->c_str());
  } else {
    set_env(name_.c_str(), nullptr);
  }
}

TempDir::TempDir() { path_ = make_temp_dir("tidewick-test-"); }

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so it is tried at least once even with a zero
  // timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tidewick::testing
