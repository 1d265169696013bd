// The frames between the Launcher and its HTTPS helper.
#include "platform/linux/https_wire.h"

#include <charconv>
#include <optional>

namespace tidewick::platform::https_wire {
namespace {

// "<name> <length>\n": a short name of lower-case letters and '-', and a
// length of at most ten digits.
constexpr std::size_t kMaxHeaderLine = 48;

// With at most 16 letters, a space and ten digits, a valid heading takes 27 characters, well
// within the heading limit.
bool is_name(std::string_view name) {
  if (name.empty() || name.size() > 16) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// The whole text must be a decimal number that fits a long: "", "20x" and an overflowing value all
// give nothing. A leading minus is accepted, so feed checks for negative lengths itself.
std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string frame(std::string_view name, std::string_view payload) {
  std::string out;
  // The 12 covers the space, the newline and a length of up to ten digits. As an example, "done"
  // with "200" becomes "done 3", a newline and "200".
  out.reserve(name.size() + 12 + payload.size());
  out.append(name);
  out += ' ';
  out += std::to_string(payload.size());
  out += '\n';
  out.append(payload);
  return out;
}

// Payloads need no escaping, since the reader goes by their length and a newline in a body is
// plain data. "end" must stay last, as RequestBuilder refuses whatever follows it.
std::string encode_request(const HttpRequest& request, long parent) {
  std::string out = frame("parent", std::to_string(parent));
  out += frame("method", request.method);
  out += frame("url", request.url);
  for (const auto& header : request.headers) out += frame("header", header);
  out += frame("body", request.body);
  out += frame("https-only", request.https_only ? "1" : "0");
  out += frame("connect-timeout", std::to_string(request.connect_timeout_seconds));
  out += frame("timeout", std::to_string(request.timeout_seconds));
  out += frame("stall-seconds", std::to_string(request.stall_seconds));
  out += frame("min-rate", std::to_string(request.min_bytes_per_second));
  out += frame("end", "");
  return out;
}

// Appends to the bytes left from earlier calls and hands on each frame that is now whole. If "done
// 3", a newline and "20" arrive, 2 of 3 payload bytes are there, so all of it waits; a following
// "0" completes the frame. The payload points into the pending bytes, so it holds only during the
// callback, which must not feed the same reader.
Result<bool> FrameReader::feed(std::string_view bytes, const OnFrame& on_frame) {
  if (!failure_.empty()) return Error{failure_};
  auto fail = [this](std::string text) -> Result<bool> {
    failure_ = std::move(text);
    pending_.clear();
    return Error{failure_};
  };
  pending_.append(bytes);
  std::size_t at = 0;
  while (at < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(at);
    const auto line_end = rest.find('\n');
    if (line_end == std::string_view::npos) {
      // No newline yet, so the heading may still be arriving, but past the limit it can no longer
      // become valid and waiting would only gather more bytes.
      if (rest.size() > kMaxHeaderLine) return fail("a frame's heading is too long");
      break;
    }
    if (line_end > kMaxHeaderLine) return fail("a frame's heading is too long");
    const std::string_view heading = rest.substr(0, line_end);
    const auto space = heading.find(' ');
    if (space == std::string_view::npos) return fail("a frame's heading has no length");
    const std::string_view name = heading.substr(0, space);
    const auto length = parse_number(heading.substr(space + 1));
    // The negative check must come before the cast below, which would turn -1 into a huge size.
    if (!is_name(name) || !length || *length < 0) return fail("a frame's heading is malformed");
    const std::size_t size = static_cast<std::size_t>(*length);
    const std::size_t allowed = max_payload_(name);
    // Checked on the heading alone, before the payload is waited for. An unknown name is allowed 0
    // bytes in a response, so with an empty payload it passes here and the callback has to reject
    // it.
    if (size > allowed) {
      return fail("a \"" + std::string(name) + "\" frame is unknown or too long");
    }
    if (rest.size() - line_end - 1 < size) break;  // the payload is still coming
    const std::string_view payload = rest.substr(line_end + 1, size);
    // Moved on before the callback, so that a frame which stops the reading is still removed as
    // consumed.
    at += line_end + 1 + size;
    if (!on_frame(name, payload)) {
      pending_.erase(0, at);
      return false;
    }
  }
  // Erased once after the loop, not per frame. What is left is the start of an unfinished frame,
  // which in_frame() reports.
  pending_.erase(0, at);
  return true;
}

std::size_t max_response_payload(std::string_view name) {
  if (name == "body") return kMaxBodyPiece;
  if (name == "fail" || name == "proxy-fail") return kMaxFailText;
  if (name == "proxy") return kMaxProxyName;
  // Room for a three-digit status.
  if (name == "done") return 3;
  return 0;  // "alive" carries nothing
}

std::size_t max_request_payload(std::string_view name) {
  if (name == "url" || name == "header" || name == "body") return kMaxRequestBytes;
  if (name == "method") return 16;
  // Also the answer for unknown names, which RequestBuilder then refuses. Twenty characters hold
  // any 64-bit number with its sign.
  return 20;  // the numbers
}

// Fields may come in any order before "end". A repeated field replaces the earlier value, except
// "header", which adds one more.
Status RequestBuilder::apply(std::string_view name, std::string_view payload) {
  if (done_) return Error{"the request goes on after its end"};
  auto number = [&]() -> Result<long> {
    auto value = parse_number(payload);
    if (!value) return Error{"the request's \"" + std::string(name) + "\" is not a number"};
    return *value;
  };
  if (name == "end") {
    if (!has_url_) return Error{"the request has no URL"};
    done_ = true;
  } else if (name == "url") {
    request_.url = std::string(payload);
    has_url_ = true;
  } else if (name == "method") {
    request_.method = std::string(payload);
  } else if (name == "header") {
    request_.headers.emplace_back(payload);
  } else if (name == "body") {
    request_.body = std::string(payload);
  } else if (name == "https-only") {
    if (payload != "0" && payload != "1")
      return Error{"the request's \"https-only\" is not 0 or 1"};
    request_.https_only = payload == "1";
  } else {
    // The remaining known fields are all numbers, so the payload is parsed before the name is
    // looked at; an unknown field with a text payload is therefore reported as not a number.
    auto value = number();
    if (!value) return Error{value.error()};
    if (name == "parent") {
      parent_ = *value;
    } else if (name == "connect-timeout") {
      request_.connect_timeout_seconds = *value;
    } else if (name == "timeout") {
      request_.timeout_seconds = *value;
    } else if (name == "stall-seconds") {
      request_.stall_seconds = *value;
    } else if (name == "min-rate") {
      request_.min_bytes_per_second = *value;
    } else {
      return Error{"the request has an unknown field \"" + std::string(name) + "\""};
    }
  }
  return ok_status();
}

}  // namespace tidewick::platform::https_wire
