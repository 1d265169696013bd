/*
 * Serves canned HTTPS answers on a loopback port from one background thread. The accept handler
 * serves a connection from handshake to close with blocking calls, then queues the next accept.
 * The test's thread and the server thread share the answers and the request log under one mutex.
 */
#include "signin/support/canned_https_server.h"

#include <strings.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tidewick::signin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Members are destroyed in reverse order, so the acceptor goes before the io_context it uses. Port
// 0 lets the system pick a free port, which base_url() reads back.
struct CannedHttpsServer::Io {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
};

// Names match without regard to case, and a repeated header yields its first value.
std::string CannedHttpsServer::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

CannedHttpsServer::CannedHttpsServer() : io_(std::make_unique<Io>()) {
  io_->tls.use_certificate_chain_file(TIDEWICK_TEST_TLS_DIR "/server.pem");
  io_->tls.use_private_key_file(TIDEWICK_TEST_TLS_DIR "/server.key", asio::ssl::context::pem);
  // run() returns as soon as no work is left, so the first accept must be pending before the
  // thread starts.
  accept();
  thread_ = std::thread([this] { io_->io.run(); });
}

CannedHttpsServer::~CannedHttpsServer() {
  // stop() does not interrupt a handler that is already running, so the join waits for it to
  // return. The handler uses members of this object, so they must not go before the join.
  io_->io.stop();
  thread_.join();
}

std::string CannedHttpsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(io_->acceptor.local_endpoint().port());
}

void CannedHttpsServer::answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::vector<CannedHttpsServer::Request> CannedHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void CannedHttpsServer::accept() {
  io_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    // One request per connection, served right here: the tests ask one at a time.
    asio::ssl::stream<tcp::socket> stream(std::move(socket), io_->tls);
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) http::read(stream, buffer, request, ec);
    if (!ec) {
      Request seen{
          std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) {
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      // Answers are keyed by path alone: "/token?x=1" is looked up as "/token", while the recorded
      // target keeps its query.
      const std::string path = seen.target.substr(0, seen.target.find('?'));
      Answer canned{404, R"({"error":"no canned answer"})"};
      {
        // The request is recorded before the response is written, so a client that has its answer
        // will find its request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(seen));
        if (auto it = answers_.find(path); it != answers_.end()) canned = it->second;
      }
      http::response<http::string_body> response{static_cast<http::status>(canned.status),
                                                 request.version()};
      response.set(http::field::content_type, canned.content_type);
      response.body() = canned.body;
      response.keep_alive(false);
      response.prepare_payload();
      http::write(stream, response, ec);
    }
    beast::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
    // This is also reached after a failed handshake or read, so one bad connection does not end
    // the serving.
    accept();
  });
}

}  // namespace tidewick::signin::testing
