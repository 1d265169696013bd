// An HTTPS server on 127.0.0.1 that answers each path with a canned status
// and body, and records every request it got. Uses the test certificate.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tidewick::signin::testing {

class CannedHttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;
    std::string header(const std::string& name) const;  // "" when absent
  };

  CannedHttpsServer();
  ~CannedHttpsServer();
  CannedHttpsServer(const CannedHttpsServer&) = delete;
  CannedHttpsServer& operator=(const CannedHttpsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT"
  void answer(const std::string& path, Answer answer);
  std::vector<Request> requests() const;

 private:
  struct Io;
  void accept();

  std::unique_ptr<Io> io_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tidewick::signin::testing
