/*
 * Runs the demo account service as a Python child process and walks its consent page with curl.
 * The constructor blocks until the child prints its first line and takes the base URL from it,
 * while the output callbacks fill a shared Output under its mutex. ScriptedBrowser::open() calls
 * visit() to load the page and, if that holds a request id, again to post the decision.
 */
#include "signin/support/demo_account_service.h"

#include <curl/curl.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <regex>
#include <stdexcept>

namespace tidewick::signin::testing {

struct DemoAccountService::Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::string first_line;
  std::string errors;
  bool ended = false;
};

DemoAccountService::DemoAccountService(std::vector<std::string> options)
    : output_(std::make_shared<Output>()) {
  const std::string tls = TIDEWICK_TEST_TLS_DIR;
  std::vector<std::string> args = {
      TIDEWICK_DEMO_ACCOUNT_SERVICE, "--host",    "127.0.0.1",        "--port", "0", "--tls-cert",
      tls + "/server.pem",           "--tls-key", tls + "/server.key"};
  args.insert(args.end(), options.begin(), options.end());

  platform::SpawnRequest request;
  request.program = "/usr/bin/python3";
  request.args = std::move(args);
  // The callbacks hold their own reference instead of `this`, so Output outlives the service
  // object if a callback still comes late.
  auto output = output_;
  request.events.stdout_line = [output](std::string_view line) {
    std::lock_guard lock(output->mutex);
    // Later lines do not replace the one that carries the address.
    if (output->first_line.empty()) output->first_line = std::string(line);
    output->changed.notify_all();
  };
  request.events.stderr_chunk = [output](std::string_view chunk) {
    std::lock_guard lock(output->mutex);
    output->errors.append(chunk);
  };
  request.events.end_of_stream = [output] {
    std::lock_guard lock(output->mutex);
    output->ended = true;
    output->changed.notify_all();
  };
  auto child = platform::spawn_child(std::move(request));
  if (!child) throw std::runtime_error("cannot start the demo account service: " + child.error());
  child_ = std::move(*child);

  std::unique_lock lock(output_->mutex);
  // End of stream also ends the wait, so a child that dies at startup does not cost the full 15
  // seconds. If no line came, the prefix check below fails on the empty string.
  output_->changed.wait_for(lock, std::chrono::seconds(15),
                            [&] { return !output_->first_line.empty() || output_->ended; });
  const std::string prefix = "listening on ";
  std::string line = output_->first_line;
  if (line.rfind(prefix, 0) != 0) {
    const std::string errors = output_->errors;
    // The callbacks need this mutex, so it is released first. The destructor does not run when the
    // constructor throws, so the process has to be ended here.
    lock.unlock();
    ::kill(child_->pid(), SIGKILL);
    throw std::runtime_error("the demo account service did not start: " + line + errors);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  base_url_ = line.substr(prefix.size());
}

// Asks the process to end, then gives its output up to 5 seconds to close. The result of the wait
// is not checked, so destruction goes on either way.
DemoAccountService::~DemoAccountService() {
  ::kill(child_->pid(), SIGTERM);
  std::unique_lock lock(output_->mutex);
  output_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return output_->ended; });
}

namespace {

// curl may deliver a body in several pieces, hence the append. Returning less than the byte count
// would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

PageVisit visit(const std::string& url, const std::string& form,
                const std::string& accept_language) {
  CURL* curl = curl_easy_init();
  PageVisit result;
  const std::string language = "Accept-Language: " + accept_language;
  curl_slist* headers = curl_slist_append(nullptr, language.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, TIDEWICK_TEST_TLS_DIR "/ca.pem");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Setting the fields turns the request into a POST. curl does not copy the string, so `form`
  // must stay alive until the transfer is done.
  if (!form.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* final_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
    // The string belongs to the curl handle, so it is copied before the cleanup.
    if (final_url) result.url = final_url;
  } else {
    // A failed transfer leaves status at 0 and replaces any partial body with curl's error text.
    result.body = curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

platform::OpenResult ScriptedBrowser::open(const std::string& url) {
  std::vector<PageVisit> pages;
  pages.push_back(visit(url));
  // The consent page's form: its one-time request id and the two buttons.
  static const std::regex request_field(R"re(name="request" value="([^"]+)")re");
  std::smatch match;
  // A page without the field ends the walk after one visit, so pages() then holds a single entry.
  if (std::regex_search(pages.back().body, match, request_field)) {
    const std::string origin = url.substr(0, url.find("/o/oauth2/v2/auth"));
    pages.push_back(visit(origin + "/o/oauth2/v2/auth/decision",
                          "request=" + match[1].str() + "&decision=" + decision_));
  }
  // The visits ran without the lock, so the getters do not block on the network and return the
  // earlier state until this point.
  std::lock_guard lock(mutex_);
  opened_ = url;
  pages_ = std::move(pages);
  return ok_status();
}

std::string ScriptedBrowser::opened_url() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<PageVisit> ScriptedBrowser::pages() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

}  // namespace tidewick::signin::testing
