// How quickly a sign-in attempt gets going and hands the code over:
//  - set-up: verifier, challenge, loopback listener, callback thread and
//    authorization URL of one attempt;
//  - hand-over: from the browser's request being written to the (already
//    connected) callback server until the code arrives in the flow, the
//    result page answered on the way.
// Usage: signin_handover_bench [attempts]
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signin/authorization_url.h"
#include "signin/callback_server.h"
#include "signin/code_channel.h"
#include "signin/pkce.h"

namespace {

using namespace tidewick::signin;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  std::printf("%-10s p50 %8.1f us   p90 %8.1f us   p99 %8.1f us   max %8.1f us   (%zu attempts)\n",
              what, at(0.5), at(0.9), at(0.99), samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int attempts = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<double> setup, handover;
  asio::io_context io;
  const std::string request =
      "GET /?code=4%2F0AbcDefGhiJklMnoPqrStuVwxYz0123456789&scope=email%20profile HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nAccept-Language: ko-KR,ko;q=0.9,en-US;q=0.8\r\n\r\n";

  for (int i = 0; i < attempts; ++i) {
    const auto t0 = Clock::now();
    const std::string verifier = make_code_verifier();
    const std::string challenge = code_challenge(verifier);
    auto listener = open_loopback_listener();
    if (!listener) {
      std::fprintf(stderr, "listener: %s\n", listener.error().c_str());
      return 1;
    }
    const std::uint16_t port = listener->port();
    const std::string redirect_uri = redirect_uri_for_port(port);
    auto [sender, receiver] = make_code_channel();
    if (!start_callback_thread(std::move(*listener), std::move(sender))) return 1;
    const std::string url = authorization_url(
        {"https://accounts.example.test/o/oauth2/v2/auth", "client", redirect_uri, challenge});
    const auto t1 = Clock::now();

    asio::ip::tcp::socket browser(io);
    browser.connect({asio::ip::address_v4::loopback(), port});
    const auto t2 = Clock::now();
    asio::write(browser, asio::buffer(request));
    const auto code = receiver.receive_for(std::chrono::seconds(5));
    const auto t3 = Clock::now();
    if (!code || code->empty()) {
      std::fprintf(stderr, "attempt %d: no code\n", i);
      return 1;
    }
    boost::system::error_code ec;
    std::string page;
    asio::read(browser, asio::dynamic_buffer(page), ec);  // to the server's close

    setup.push_back(micros(t1 - t0));
    handover.push_back(micros(t3 - t2));
  }
  report("set-up", setup);
  report("hand-over", handover);
  return 0;
}
