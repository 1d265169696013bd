// What the Launcher and its HTTPS helper (tidewick-https) say to each other
// over the helper's standard input and output. Both directions are a sequence
// of frames: a line "<name> <length>\n", then exactly <length> bytes.
//
// To the helper: the request, one frame per field ("url", "method", "header"
// once per header, "body", the limits, "parent" with the Launcher's process
// id), closed by "end". From the helper: "alive" now and then while the
// transfer runs, "proxy" with the host and port of the proxy it goes through
// (never the credentials), "body" pieces as they arrive, then "done" with the
// status, "fail" with the transfer's error text, or "proxy-fail" with a text
// that names the proxy and is the whole error, and nothing after that.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/https_client.h"

namespace tidewick::platform::https_wire {

// The longest piece of a body in one frame; the helper splits larger ones.
inline constexpr std::size_t kMaxBodyPiece = 256 * 1024;
// The longest error text the helper may send.
inline constexpr std::size_t kMaxFailText = 4096;
// The longest "host:port" of a proxy.
inline constexpr std::size_t kMaxProxyName = 300;
// The longest request: the URL, headers and body together, with room to spare.
inline constexpr std::size_t kMaxRequestBytes = 4u << 20;

std::string frame(std::string_view name, std::string_view payload);

// The request as the helper reads it; `parent` is the Launcher's process id.
std::string encode_request(const HttpRequest& request, long parent);

// Splits a stream into frames, whatever the pieces it arrives in. A frame's
// payload may not be larger than its name allows (`max_payload`), so a peer
// that writes garbage is caught before much of it is held.
class FrameReader {
 public:
  using MaxPayload = std::function<std::size_t(std::string_view name)>;
  // Called once per whole frame; returning false stops the reading.
  using OnFrame = std::function<bool(std::string_view name, std::string_view payload)>;

  explicit FrameReader(MaxPayload max_payload) : max_payload_(std::move(max_payload)) {}

  // Feeds the next bytes. Fails, and stays failed, on anything that is not a
  // frame. Returns false in the value when `on_frame` stopped the reading.
  Result<bool> feed(std::string_view bytes, const OnFrame& on_frame);

  // Whether a frame has begun and not yet ended.
  bool in_frame() const { return !pending_.empty(); }

 private:
  MaxPayload max_payload_;
  std::string pending_;
  std::string failure_;
};

// What a response frame of `name` may carry, for the Launcher's reader: 0 for
// a name that is not one.
std::size_t max_response_payload(std::string_view name);

// The request, field by field as the helper reads it. `done()` once "end" came.
class RequestBuilder {
 public:
  Status apply(std::string_view name, std::string_view payload);
  bool done() const { return done_; }
  const HttpRequest& request() const { return request_; }
  long parent() const { return parent_; }

 private:
  HttpRequest request_;
  long parent_ = 0;
  bool has_url_ = false;
  bool done_ = false;
};

// What a request frame of `name` may carry, for the helper's reader.
std::size_t max_request_payload(std::string_view name);

}  // namespace tidewick::platform::https_wire
