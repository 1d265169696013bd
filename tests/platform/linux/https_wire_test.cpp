// The frames between the Launcher and its HTTPS helper: a request survives
// the trip whole however the stream is cut, and what is not a frame is
// caught before much of it is held.
#include "platform/linux/https_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tidewick::platform::https_wire {
namespace {

using Frames = std::vector<std::pair<std::string, std::string>>;

// Feeds `stream` in pieces of `step` bytes; the frames read, or the error.
Result<Frames> read_frames(const std::string& stream, std::size_t step,
                           const FrameReader::MaxPayload& max) {
  FrameReader reader(max);
  Frames frames;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    auto fed = reader.feed(std::string_view(stream).substr(at, step),
                           [&](std::string_view name, std::string_view payload) {
                             frames.emplace_back(name, payload);
                             return true;
                           });
    if (!fed) return Error{fed.error()};
  }
  if (reader.in_frame()) return Error{"cut short"};
  return frames;
}

TEST(HttpsWireTest, ARequestArrivesWholeHoweverTheStreamIsCut) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://accounts.example:8443/token?x=1";
  request.headers = {"Authorization: Bearer t0ken", "Content-Type: application/json"};
  // A body with line feeds, spaces and a NUL, as frames must carry any bytes.
  request.body = std::string("{\"code\": \"a b\"}\nend 0\n\0tail", 27);
  request.https_only = true;
  request.connect_timeout_seconds = 7;
  request.timeout_seconds = 0;
  request.stall_seconds = 3;
  request.min_bytes_per_second = 250;
  const std::string stream = encode_request(request, 4242);

  for (const std::size_t step : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    SCOPED_TRACE(step);
    auto frames = read_frames(stream, step, max_request_payload);
    ASSERT_TRUE(frames) << frames.error();
    RequestBuilder built;
    for (const auto& [name, payload] : *frames) {
      ASSERT_FALSE(built.done()) << "a frame after the end";
      ASSERT_TRUE(built.apply(name, payload)) << name;
    }
    ASSERT_TRUE(built.done());
    const HttpRequest& got = built.request();
    EXPECT_EQ(built.parent(), 4242);
    EXPECT_EQ(got.method, request.method);
    EXPECT_EQ(got.url, request.url);
    EXPECT_EQ(got.headers, request.headers);
    EXPECT_EQ(got.body, request.body);
    EXPECT_EQ(got.https_only, true);
    EXPECT_EQ(got.connect_timeout_seconds, 7);
    EXPECT_EQ(got.timeout_seconds, 0);
    EXPECT_EQ(got.stall_seconds, 3);
    EXPECT_EQ(got.min_bytes_per_second, 250);
  }
}

TEST(HttpsWireTest, WhatIsNotAFrameIsRefused) {
  struct Case {
    const char* why;
    std::string stream;
  } cases[] = {
      {"an HTTP answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"a heading without a length", "body\n"},
      {"a length that is not a number", "body 1x\nx"},
      {"a negative length", "body -1\n"},
      {"a name with other characters", "Body 1\nx"},
      {"a heading that never ends", std::string(100, 'a')},
      {"a piece larger than a body frame may be",
       "body " + std::to_string(kMaxBodyPiece + 1) + "\n"},
      {"a length past any number", "body 99999999999999999999999\n"},
      {"an unknown name with a payload", "status 3\n200"},
      {"a status too long to be one", "done 4\n2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FrameReader reader(max_response_payload);
    auto on_frame = [](std::string_view, std::string_view) { return true; };
    auto fed = reader.feed(c.stream, on_frame);
    EXPECT_FALSE(fed);
    // And it stays refused: nothing after garbage is taken for frames.
    EXPECT_FALSE(reader.feed(frame("done", "200"), on_frame));
  }
  // A frame that has begun is not yet an error: it may still arrive whole.
  FrameReader reader(max_response_payload);
  auto fed = reader.feed("body 10\nhalf", [](std::string_view, std::string_view) { return true; });
  ASSERT_TRUE(fed);
  EXPECT_TRUE(reader.in_frame());
}

TEST(HttpsWireTest, ARequestWithoutAnAddressOrWithBadFieldsIsRefused) {
  RequestBuilder no_url;
  EXPECT_FALSE(no_url.apply("end", ""));
  for (const auto& [name, payload] : Frames{{"timeout", "60s"},
                                            {"https-only", "yes"},
                                            {"proxy", "http://elsewhere"},
                                            {"parent", ""}}) {
    SCOPED_TRACE(name);
    RequestBuilder built;
    EXPECT_FALSE(built.apply(name, payload));
  }
  RequestBuilder ended;
  ASSERT_TRUE(ended.apply("url", "https://h/"));
  ASSERT_TRUE(ended.apply("end", ""));
  EXPECT_FALSE(ended.apply("header", "X: late")) << "nothing after the end";
}

}  // namespace
}  // namespace tidewick::platform::https_wire
