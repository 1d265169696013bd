#include "signin/account_client.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "common/url.h"
#include "http/http_request.h"
#include "ports/https_client.h"

namespace tidewick::signin {
namespace {

using nlohmann::json;

std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string string_or_empty(const json& object, const char* name) {
  return string_member(object, name).value_or(std::string());
}

// An integer member that fits a signed 64-bit value; fractions, strings and
// anything else count as 0.
std::int64_t integer_or_zero(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  const auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// Sends the request and parses the body as JSON, whatever the status.
Result<json> json_answer(const platform::HttpRequest& request) {
  auto response = http::http_request(request);
  if (!response) return Error{response.error()};
  try {
    return json::parse(response->body);
  } catch (const json::parse_error& e) {
    // Only the position: the body itself stays out of a text the user sees.
    return Error{"the answer from " + url::host_and_port(request.url) + " (HTTP " +
                 std::to_string(response->status) + ") is not JSON: parse error at byte " +
                 std::to_string(e.byte)};
  }
}

}  // namespace

std::string exchange_error_text(const json& answer) {
  const std::string error = string_member(answer, "error").value_or(std::string(kSignInFailed));
  const std::string google_error = string_or_empty(answer, "google_error");
  const std::string description = string_or_empty(answer, "google_error_description");
  const std::int64_t status = integer_or_zero(answer, "google_status");
  const std::string raw = string_or_empty(answer, "google_raw");
  if (google_error.empty() && raw.empty()) return error;
  return error + " [" + std::to_string(status) + "] " + google_error + ":" + description + " " +
         raw;
}

Result<ExchangeAnswer> read_exchange_answer(const json& answer) {
  auto jwt = string_member(answer, "jwt");
  if (!jwt) return Error{exchange_error_text(answer)};
  ExchangeAnswer result{std::move(*jwt), {}, {}};
  const auto user = answer.find("user");
  if (user != answer.end()) {
    result.name = string_or_empty(*user, "name");
    result.email = string_or_empty(*user, "email");
  }
  return result;
}

std::string workspace_id(const json& profile) {
  if (auto active = string_member(profile, "activeWorkspaceId")) return *active;
  if (!profile.is_object()) return {};
  const auto workspaces = profile.find("workspaces");
  if (workspaces == profile.end() || !workspaces->is_array() || workspaces->empty()) return {};
  return string_or_empty(workspaces->front(), "id");
}

Result<ExchangeAnswer> AccountClient::exchange(std::string_view code,
                                               std::string_view code_verifier,
                                               std::string_view redirect_uri) const {
  // Members in this order, compact.
  nlohmann::ordered_json body;
  body["code"] = code;
  body["code_verifier"] = code_verifier;
  body["redirect_uri"] = redirect_uri;

  platform::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/auth/google/desktop";
  request.headers = {"Content-Type: application/json"};
  // A code that is not UTF-8 cannot travel in JSON as it is; the service then
  // turns the mangled code down with its own error.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);

  auto answer = json_answer(request);
  if (!answer) return Error{answer.error()};
  return read_exchange_answer(*answer);
}

Result<std::string> AccountClient::workspace_id(std::string_view jwt) const {
  // A token that could end the header line would smuggle in headers of its own.
  if (jwt.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error{"the session token from the account service holds a line break"};
  }
  platform::HttpRequest request;
  request.url = base_url_ + "/api/me";
  request.headers = {"Authorization: Bearer " + std::string(jwt)};
  auto profile = json_answer(request);
  if (!profile) return Error{profile.error()};
  return signin::workspace_id(*profile);
}

}  // namespace tidewick::signin
