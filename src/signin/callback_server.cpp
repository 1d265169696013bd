#include "signin/callback_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.h"
#include "signin/callback_request.h"
#include "signin/result_page.h"

namespace tidewick::signin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LoopbackListener::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl, std::uint16_t port)
    : impl_(std::move(impl)), port_(port) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

namespace {

// Enough for any browser, few enough that a flood of idle connections cannot
// exhaust the process's descriptors. When all are taken, the oldest gives way
// to the newest: a browser sends its request as soon as it has connected, so
// connections held open without a word cannot keep it out.
constexpr std::size_t kMaxConnections = 32;
constexpr std::uint64_t kMaxRequestBody = 64 * 1024;
// Browsers send every cookie set for 127.0.0.1 by any local server, whatever
// the port: room for far more than the parser's default 8 KiB of header.
constexpr std::uint32_t kMaxRequestHeader = 128 * 1024;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

class Connection;

class CallbackServer {
 public:
  CallbackServer(std::unique_ptr<LoopbackListener::Impl> listener, CodeSender sender,
                 std::chrono::milliseconds read_limit)
      : listener_(std::move(listener)), sender_(std::move(sender)), read_limit_(read_limit) {}

  void run() {
    accept();
    listener_->io.run();
    // Connections still waiting go here, while the server is alive.
    listener_.reset();
  }

  bool answered() const { return answered_; }
  std::chrono::milliseconds read_limit() const { return read_limit_; }

  // The first well-formed request: no other connection is served after it.
  void claim() {
    answered_ = true;
    beast::error_code ignored;
    listener_->acceptor.close(ignored);
  }

  // The browser has its page; now the flow gets its code.
  void finish(std::string code) {
    sender_.send(std::move(code));
    listener_->io.stop();
  }

  void connection_opened() { ++open_connections_; }
  void connection_closed() { --open_connections_; }

 private:
  void accept();
  void make_room();

  std::size_t open_connections_ = 0;
  std::deque<std::weak_ptr<Connection>> by_age_;  // oldest first; may hold closed ones
  std::unique_ptr<LoopbackListener::Impl> listener_;
  CodeSender sender_;
  std::chrono::milliseconds read_limit_;
  bool answered_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(CallbackServer& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    server_.connection_opened();
  }
  ~Connection() { server_.connection_closed(); }

  // Closes the connection; its pending read ends it.
  void drop() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void start() {
    parser_.header_limit(kMaxRequestHeader);
    parser_.body_limit(kMaxRequestBody);
    stream_.expires_after(server_.read_limit());
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (server_.answered()) return;
    if (ec) {
      // Something that is not HTTP (a port scan, a stray client) gets a 400;
      // a connection that closed or stayed silent is simply dropped.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream) {
        reject();
      }
      return;
    }
    server_.claim();
    const auto& request = parser_.get();
    std::string code = code_from_target(view(request.target()));
    std::vector<HeaderField> headers;
    for (const auto& field : request)
      headers.push_back({view(field.name_string()), view(field.value())});

    response_.version(request.version());
    response_.result(http::status::ok);
    response_.set(http::field::content_type, "text/html; charset=utf-8");
    response_.set(http::field::cache_control, "no-store");  // the address carried the code
    response_.body() = result_page_html(accept_language(headers));
    send_response([code = std::move(code)](CallbackServer& server) mutable {
      server.finish(std::move(code));
    });
  }

  void reject() {
    response_.version(11);
    response_.result(http::status::bad_request);
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.body() = "Bad Request\n";
    send_response([](CallbackServer&) {});
  }

  template <typename Then>
  void send_response(Then then) {
    response_.keep_alive(false);
    response_.prepare_payload();
    stream_.expires_after(server_.read_limit());
    http::async_write(stream_, response_,
                      [self = shared_from_this(), then = std::move(then)](beast::error_code,
                                                                          std::size_t) mutable {
                        // A browser that went away changes nothing: the code still goes on.
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        self->stream_.close();
                        then(self->server_);
                      });
  }

  CallbackServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
};

void CallbackServer::accept() {
  listener_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (answered_) return;
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
        return accept();
      }
      // The listener itself failed: no callback can come any more. The thread
      // ends once the open connections are through, without sending.
      log::error("sign-in", "callback listener failed: " + ec.message());
      return;
    }
    make_room();
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    by_age_.push_back(connection);
    connection->start();
    accept();
  });
}

void CallbackServer::make_room() {
  // Forget connections that have ended; when all places are taken, the oldest
  // still open is closed.
  while (!by_age_.empty() && by_age_.front().expired()) by_age_.pop_front();
  if (open_connections_ < kMaxConnections) return;
  while (!by_age_.empty()) {
    auto oldest = by_age_.front().lock();
    by_age_.pop_front();
    if (oldest) {
      oldest->drop();
      return;
    }
  }
}

}  // namespace

Result<LoopbackListener> open_loopback_listener() {
  auto impl = std::make_unique<LoopbackListener::Impl>();
  beast::error_code ec;
  // The listener and its connections stay out of the programs the Launcher
  // starts meanwhile (the Engine, the browser): every way the platform starts
  // a program hands it its standard streams and nothing else.
  impl->acceptor.open(tcp::v4(), ec);
  if (ec) return Error{ec.message()};
  impl->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) local = impl->acceptor.local_endpoint(ec);
  if (ec) return Error{ec.message()};
  return LoopbackListener(std::move(impl), local.port());
}

Status start_callback_thread(LoopbackListener listener, CodeSender sender,
                             std::chrono::milliseconds read_limit) {
  if (!listener.impl_) return Error{"the sign-in listener is not open"};
  try {
    std::thread([listener = std::move(listener.impl_), sender = std::move(sender),
                 read_limit]() mutable {
      try {
        CallbackServer(std::move(listener), std::move(sender), read_limit).run();
      } catch (const std::exception& e) {
        // The sender is gone with the server: the flow reads that as "nothing came".
        log::error("sign-in", std::string("callback failed: ") + e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the sign-in callback: ") + e.what()};
  }
  return ok_status();
}

}  // namespace tidewick::signin
