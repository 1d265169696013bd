/*
 * Tests the one-shot loopback server that receives the browser's redirect, and the channel that
 * carries the code to the waiting sign-in. start_attempt opens a listener, gives it and the sender
 * to a callback thread, and keeps the port and the receiver. A test then talks to the port like a
 * browser, or like something that is not one, and reads the receiver. An empty string there means
 * a request without a usable code; nullopt means that nothing was sent.
 */
#include "signin/callback_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

#include "signin/code_channel.h"
#include "signin/support/loopback_client.h"
#include "support/test_app.h"

namespace tidewick::signin {
namespace {

using namespace std::chrono_literals;
using testing::get;
using testing::send_raw;

// What a test keeps of a running server. The receiver is optional so that it can be filled in
// after construction, and destroyed early to play a sign-in that has given up.
struct Attempt {
  std::uint16_t port = 0;
  std::optional<CodeReceiver> receiver;
};

// Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The port is read before the listener is moved into the callback thread.
Attempt start_attempt(std::chrono::milliseconds read_limit = kCallbackReadLimit) {
  auto listener = open_loopback_listener();
  EXPECT_TRUE(listener.ok()) << listener.error();
  Attempt attempt;
  attempt.port = listener->port();
  auto [sender, receiver] = make_code_channel();
  const auto started = start_callback_thread(std::move(*listener), std::move(sender), read_limit);
  EXPECT_TRUE(started.ok()) << started.error();
  attempt.receiver.emplace(std::move(receiver));
  return attempt;
}

// Makes a real connection and drops it on return, so the server sees a client that closes without
// a word.
bool port_accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// Only the first parameter named exactly "code" counts. It is percent-decoded, with "+" kept as it
// is; if the escapes are broken or the bytes are not UTF-8, the raw text is handed over, as with
// "%zz" and "%FF".
TEST(CallbackServer, HandsOverTheCodeFromTheRawRequestTarget) {
  struct Case {
    const char* request_line;
    const char* code;
  };
  const Case cases[] = {
      {"GET /?code=4%2F0Abc&scope=email HTTP/1.1", "4/0Abc"},
      {"GET /?scope=email&code=abc&code=def HTTP/1.1", "abc"},
      {"GET /?Code=abc HTTP/1.1", ""},
      {"GET /?code HTTP/1.1", ""},
      {"GET / HTTP/1.1", ""},
      {"GET /?code= HTTP/1.1", ""},
      {"GET /?code=a=b HTTP/1.1", "a=b"},
      {"GET /?code=a+b HTTP/1.1", "a+b"},
      {"GET /?code=%zz HTTP/1.1", "%zz"},
      {"GET /?code=ab%4 HTTP/1.1", "ab%4"},
      {"GET /?code=%FF HTTP/1.1", "%FF"},      // 0xFF alone is not UTF-8
      {"GET /?code=%e2%82%ac HTTP/1.1", "€"},  // lower-case hex decodes too
      {"GET /?x=1?code=abc HTTP/1.1", ""},     // the query ends at the second "?"
      {"GET /?&&novalue&code=x HTTP/1.1", "x"},
      {"GET /favicon.ico HTTP/1.1", ""},
      {"GET /?error=access_denied HTTP/1.1", ""},
      {"GET /some/path?code=p HTTP/1.1", "p"},  // the path is not looked at…
      {"POST /?code=m HTTP/1.0", "m"},          // …nor the method or version
  };
  for (const auto& c : cases) {
    // Each row needs its own server, since one valid request ends it.
    Attempt attempt = start_attempt();
    const auto answer =
        send_raw(attempt.port,
                 std::string(c.request_line) + "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(answer.status, 200) << c.request_line;
    EXPECT_EQ(answer.headers.at("content-type"), "text/html; charset=utf-8") << c.request_line;
    EXPECT_EQ(answer.body.rfind("<!DOCTYPE html>", 0), 0u) << c.request_line;
    // The server runs on its own thread, so the wait has a limit. A request without a code must
    // deliver "" instead of leaving the sign-in to time out.
    EXPECT_EQ(attempt.receiver->receive_for(5s), std::optional<std::string>(c.code))
        << c.request_line;
  }
}

// The first tag of the first such header decides, whatever its case; later tags and headers are
// not consulted. "en-US,ko;q=0.9" gives en, and tags other than ko, ja and zh fall back to en.
TEST(CallbackServer, AnswersInTheLanguageOfTheFirstAcceptLanguageHeader) {
  struct Case {
    std::string headers;
    const char* lang;
  };
  const Case cases[] = {
      {"Accept-Language: ko-KR,ko;q=0.9,en-US;q=0.8\r\n", "ko"},
      {"Accept-Language: en-US,ko;q=0.9\r\n", "en"},
      {"Accept-Language: zh-TW\r\n", "zh"},
      {"Accept-Language:   JA-jp\r\n", "ja"},
      {"ACCEPT-LANGUAGE: ja\r\n", "ja"},
      {"Accept-Language: k\r\n", "en"},
      {"Accept-Language: *\r\n", "en"},
      {"Accept-Language: de-DE\r\n", "en"},
      {"Accept-Language: jp\r\n", "en"},
      {"Accept-Language: \r\n", "en"},
      {"", "en"},
      {"Accept-Language: zh-CN\r\nAccept-Language: ko\r\n", "zh"},
      {"X-Accept-Language: ko\r\nAccept-Languages: ko\r\n", "en"},
      // Cookies that other local servers left for 127.0.0.1 come along too.
      {"Cookie: session=" + std::string(40000, 'c') + "\r\nAccept-Language: ja\r\n", "ja"},
  };
  // The failure text is cut to 80 characters because one row carries a cookie of 40,000.
  for (const auto& c : cases) {
    Attempt attempt = start_attempt();
    const auto answer = get(attempt.port, "/?code=c", c.headers);
    EXPECT_NE(answer.body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos)
        << c.headers.substr(0, 80);
    EXPECT_EQ(attempt.receiver->receive_for(5s), std::optional<std::string>("c"))
        << c.headers.substr(0, 80);
  }
}

TEST(CallbackServer, TurnsAwayWhatIsNotHttpAndKeepsWaitingForTheBrowser) {
  Attempt attempt = start_attempt();
  const std::string junk[] = {
      std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11),  // a TLS hello
      "SSH-2.0-OpenSSH_9.2\r\n", "hello there\r\n\r\n",
      "GET /?code=x HTTP/1.1\r\nHost\r\n\r\n",  // a header line without a colon
  };
  for (const auto& bytes : junk) {
    EXPECT_EQ(send_raw(attempt.port, bytes).status, 400) << bytes;
    // A wait of 0 ms only looks. The last junk request does name a code, but its malformed header
    // must keep that code from being handed over.
    EXPECT_EQ(attempt.receiver->receive_for(0ms), std::nullopt) << bytes;
  }
  // A connection that closes at once, or says nothing at all, changes nothing either.
  EXPECT_TRUE(port_accepts(attempt.port));
  boost::asio::io_context io;
  // This socket stays open until the end of the test, so the real request below has to be answered
  // while a silent connection is still pending.
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::address_v4::loopback(), attempt.port});

  EXPECT_EQ(get(attempt.port, "/?code=real").status, 200);
  EXPECT_EQ(attempt.receiver->receive_for(5s), std::optional<std::string>("real"));
}

TEST(CallbackServer, AThousandJunkConnectionsCannotKeepTheBrowserOut) {
  Attempt attempt = start_attempt();
  boost::asio::io_context io;
  // Forty connections held open without a word: more than the server keeps.
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 40; ++i) {
    // The vector keeps the sockets open; a local variable would close each one at the end of its
    // round.
    idle.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), attempt.port});
  }
  // And the rest of a thousand: connect, send garbage or nothing, close.
  for (int i = 0; i < 960; ++i) {
    boost::asio::ip::tcp::socket junk(io);
    boost::system::error_code ec;
    junk.connect({boost::asio::ip::address_v4::loopback(), attempt.port}, ec);
    // Half of the connections send bytes, the others close at once. Errors are ignored, as the
    // server may already have dropped the connection.
    if (!ec && i % 2 == 0)
      boost::asio::write(junk, boost::asio::buffer("\x16\x03\x01junk\r\n"), ec);
  }
  EXPECT_EQ(attempt.receiver->receive_for(0ms), std::nullopt);

  const auto answer = get(attempt.port, "/?code=through");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(attempt.receiver->receive_for(5s), std::optional<std::string>("through"));
}

TEST(CallbackServer, ServesOneRequestThenReleasesThePort) {
  Attempt attempt = start_attempt();
  EXPECT_EQ(get(attempt.port, "/?code=once").status, 200);
  EXPECT_EQ(attempt.receiver->receive_for(5s), std::optional<std::string>("once"));
  // The code can arrive before the callback thread has closed its listener, so the port is polled
  // rather than checked once.
  EXPECT_TRUE(tidewick::testing::eventually([&] { return !port_accepts(attempt.port); }));
}

TEST(CallbackServer, StillAnswersTheBrowserWhenTheAttemptHasEnded) {
  Attempt attempt = start_attempt();
  // Destroying the receiver makes the server's send fail, as the last CodeChannel block shows. The
  // browser must get its page all the same.
  attempt.receiver.reset();  // the sign-in gave up waiting
  const auto answer = get(attempt.port, "/?code=late", "Accept-Language: ko\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("<html lang=\"ko\">"), std::string::npos);
}

// The second attempt is answered first, so a port or channel shared between the two would deliver
// the wrong code.
TEST(CallbackServer, OverlappingAttemptsListenOnTheirOwnPorts) {
  Attempt first = start_attempt();
  Attempt second = start_attempt();
  EXPECT_NE(first.port, second.port);
  get(second.port, "/?code=two");
  get(first.port, "/?code=one");
  EXPECT_EQ(first.receiver->receive_for(5s), std::optional<std::string>("one"));
  EXPECT_EQ(second.receiver->receive_for(5s), std::optional<std::string>("two"));
}

TEST(CodeChannel, TellsAValueFromNothing) {
  {
    auto [sender, receiver] = make_code_channel();
    // An empty string is a value and uses up the channel, so the second send is refused and the
    // first value stays.
    EXPECT_TRUE(sender.send(""));
    EXPECT_FALSE(sender.send("second"));
    EXPECT_EQ(receiver.receive_for(0ms), std::optional<std::string>(""));
  }
  {
    auto [sender, receiver] = make_code_channel();
    EXPECT_EQ(receiver.receive_for(20ms), std::nullopt);  // the limit passed
  }
  {
    auto [sender, receiver] = make_code_channel();
    // The lambda is mutable because it moves its captured sender on. The sender is destroyed when
    // the thread's function ends, which must wake the receiver; otherwise this test would hang for
    // an hour.
    std::thread drop([s = std::move(sender)]() mutable { CodeSender gone = std::move(s); });
    // The sender went away without sending: no need to sit out the limit.
    EXPECT_EQ(receiver.receive_for(std::chrono::hours(1)), std::nullopt);
    drop.join();
  }
  {
    auto [sender, receiver] = make_code_channel();
    { CodeReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender.send("nobody listens"));
  }
}

}  // namespace
}  // namespace tidewick::signin
