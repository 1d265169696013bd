// The HTTPS client on Windows: WinHTTP, with TLS 1.2 or newer and the
// certificate and host name always verified against the system's store.
// Behind a proxy: the one WinHTTP chooses from the system's settings, or
// where it does not choose, the one the user's settings name; a proxy's
// sign-in request is answered once with the user's own Windows sign-in.
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/proxy_address.h"
#include "common/url.h"
#include "platform/windows/internet_handle.h"
#include "platform/windows/text.h"
#include "platform/windows/user_proxy.h"
#include "ports/https_client.h"

namespace tidewick::platform {
namespace {

std::string host_of(const std::string& url) { return url::host_and_port(url); }

// WinHTTP's own error codes have their texts in winhttp.dll; the common ones
// are named here for systems whose winhttp.dll carries none.
std::string winhttp_error_text(DWORD error) {
  // Codes outside WinHTTP's own range are ordinary system errors, which winhttp.dll has no texts
  // for.
  if (error < WINHTTP_ERROR_BASE || error > WINHTTP_ERROR_LAST) return os_error_text(error);
  const char* known = nullptr;
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      known = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      known = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      known = "cannot connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      known = "the connection was reset";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      known = "the server's certificate is not trusted";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      known = "the secure connection failed";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      known = "a redirect was refused";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      known = "the server's answer is not HTTP";
      break;
    default:
      break;
  }
  return os_error_text(error, ::GetModuleHandleW(L"winhttp.dll"), known ? known : "WinHTTP error");
}

// How a request reaches its server: through WinHTTP's own choice from the
// system's settings, or through the proxy chosen here (none: direct).
struct Route {
  bool automatic = false;
  std::optional<proxy::Proxy> proxy;

  bool may_use_proxy() const { return automatic || proxy; }
};

// An exchange that failed, and whether it failed while sending (connecting
// included) or while waiting for the answer.
struct Failure {
  DWORD error;
  bool sending;
};

bool has_server_certificate(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      !certificate) {
    return false;
  }
  ::CertFreeCertificateContext(certificate);
  return true;
}

// Answers the proxy's 407 with the user's own Windows sign-in, where the
// proxy takes Negotiate or NTLM. False where it takes neither (Basic and
// Digest want a user and password, which there are none of).
bool answer_with_own_sign_in(HINTERNET request) {
  DWORD supported = 0, first = 0, target = 0;
  if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  const DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                       : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                   : 0;
  if (scheme == 0) return false;
  // The user's own sign-in goes to a proxy only at the low policy.
  DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  ::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof(policy));
  return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                 nullptr) != FALSE;
}

}  // namespace

Result<long> http_download(const HttpRequest& request,
                           const std::function<bool(std::string_view)>& sink) {
  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)) {
    return Error{"not an HTTP address (" + host_of(request.url) + ")"};
  }
  const bool is_https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (request.https_only && !is_https) {
    return Error{"refusing a request that is not HTTPS (" + host_of(request.url) + ")"};
  }
  auto fail = [&](DWORD error) {
    return Error{winhttp_error_text(error) + " (" + host_of(request.url) + ")"};
  };

  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::string scheme = is_https ? "https" : "http";
  // Windows 8.1 and newer choose each request's proxy themselves; on older
  // systems the session goes where the user's settings say.
  Route route;
  Internet session;
  if (automatic_proxy_honoured()) {
    session.reset(::WinHttpOpen(L"tidewick", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    route.automatic = session != nullptr;
  }
  if (!session) {
    auto chosen = user_proxy_for(url, scheme, narrow(host));
    if (!chosen) return Error{chosen.error() + " (" + host_of(request.url) + ")"};
    route.proxy = std::move(chosen->proxy);
    // Each request has a session of its own, so the session's proxy is the
    // request's (Wine's WinHTTP takes no proxy set on a request handle).
    const std::wstring name = route.proxy ? widen(route.proxy->where()) : std::wstring();
    const std::wstring bypass = widen(chosen->bypass_list);
    session.reset(::WinHttpOpen(
        L"tidewick", route.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        route.proxy ? name.c_str() : WINHTTP_NO_PROXY_NAME,
        bypass.empty() || !route.proxy ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
  }
  if (!session) return fail(::GetLastError());
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof(protocols))) {
    // Systems without TLS 1.3 take TLS 1.2 alone.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof(protocols))) {
      return fail(::GetLastError());
    }
  }
  const int connect_ms = static_cast<int>(request.connect_timeout_seconds * 1000);
  // One read may wait no longer than the stall limit, nor than the whole.
  long read_limit = request.timeout_seconds;
  if (request.stall_seconds > 0 && (read_limit == 0 || request.stall_seconds < read_limit)) {
    read_limit = request.stall_seconds;
  }
  const int receive_ms = static_cast<int>(read_limit * 1000);  // 0: none
  ::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, receive_ms, receive_ms);

  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(::GetLastError());

  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const std::wstring method = widen(request.method);
  Internet req(::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    is_https ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return fail(::GetLastError());

  // Release hosting often redirects to a CDN: HTTPS-only requests follow up
  // to five redirects and never from HTTPS to anything else; other requests
  // follow none. Bodies arrive as sent: WinHTTP decompresses nothing unless
  // asked to.
  DWORD policy = request.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                    : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  DWORD max_redirects = 5;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                     sizeof(max_redirects));

  std::wstring headers;
  for (const auto& header : request.headers) headers += widen(header) + L"\r\n";
  const bool with_body = !request.body.empty() || request.method == "POST";
  // Sends the request, its body included, and waits for the answer's headers.
  auto exchange = [&]() -> std::optional<Failure> {
    if (!::WinHttpSendRequest(
            req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()),
            with_body ? const_cast<char*>(request.body.data()) : nullptr,
            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
      return Failure{::GetLastError(), true};
    }
    if (!::WinHttpReceiveResponse(req.get(), nullptr)) return Failure{::GetLastError(), false};
    return std::nullopt;
  };
  DWORD status = 0;
  auto query_status = [&]() -> bool {
    DWORD size = sizeof(status);
    return ::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX) != FALSE;
  };
  // The proxy the request went through: the one chosen here, or where
  // WinHTTP chose it, the one the user's settings name for this address
  // (WinHTTP does not say which it took). Asked only when a request failed.
  auto used_proxy = [&]() -> std::optional<proxy::Proxy> {
    if (!route.automatic) return route.proxy;
    auto named = user_proxy_for(url, scheme, narrow(host));
    return named ? named->proxy : std::nullopt;
  };
  // An HTTPS answer without the server's certificate is the proxy's own: the
  // tunnel to the server was never opened.
  auto proxy_answered = [&] { return is_https && !has_server_certificate(req.get()); };
  auto failed = [&](const Failure& failure) {
    const bool unreachable = failure.error == ERROR_WINHTTP_CANNOT_CONNECT ||
                             failure.error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                             (failure.sending && failure.error == ERROR_WINHTTP_TIMEOUT);
    // Wine ends a refused tunnel with this error instead of the proxy's answer.
    const bool refused = failure.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && proxy_answered();
    if (route.may_use_proxy() && (unreachable || refused)) {
      if (const auto used = used_proxy()) {
        return Error{unreachable ? proxy::cannot_reach_text(*used)
                                 : proxy::tunnel_refused_text(*used, 0)};
      }
    }
    return fail(failure.error);
  };

  if (const auto failure = exchange()) return failed(*failure);
  if (!query_status()) return fail(::GetLastError());
  if (route.may_use_proxy() && status == HTTP_STATUS_PROXY_AUTH_REQ) {
    // Answered once: a second 407 is the proxy refusing the user's sign-in.
    if (answer_with_own_sign_in(req.get())) {
      if (const auto failure = exchange()) return failed(*failure);
      if (!query_status()) return fail(::GetLastError());
    }
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
      const auto used = used_proxy();
      return Error{used ? proxy::sign_in_required_text(*used, HTTP_STATUS_PROXY_AUTH_REQ)
                        : proxy::sign_in_required_text(HTTP_STATUS_PROXY_AUTH_REQ)};
    }
  }
  // A proxy's own answer is a refusal; a success always comes from the server.
  if (route.may_use_proxy() && status >= 400 && proxy_answered()) {
    const auto used = used_proxy();
    return Error{used ? proxy::tunnel_refused_text(*used, static_cast<long>(status))
                      : proxy::tunnel_refused_text(static_cast<long>(status))};
  }

  // The whole transfer's time limit and the stall limit, on top of WinHTTP's
  // per-read limit.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(request.timeout_seconds);
  auto window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    // Waits for what has arrived and reads only that, so that a slow server's
    // bytes are seen as they come.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req.get(), &available)) return fail(::GetLastError());
    if (available == 0) break;
    DWORD n = 0;
    const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
    if (!::WinHttpReadData(req.get(), buffer.data(), wanted, &n)) return fail(::GetLastError());
    if (n == 0) break;
    if (!sink(std::string_view(buffer.data(), n))) {
      return Error{"the transfer was stopped (" + host_of(request.url) + ")"};
    }
    const auto now = Clock::now();
    if (request.timeout_seconds > 0 && now > deadline) return fail(ERROR_WINHTTP_TIMEOUT);
    window_bytes += n;
    if (request.stall_seconds > 0 &&
        now - window_start >= std::chrono::seconds(request.stall_seconds)) {
      if (window_bytes < static_cast<std::uint64_t>(request.min_bytes_per_second) *
                             static_cast<std::uint64_t>(request.stall_seconds)) {
        return Error{"the transfer stalled: fewer than " +
                     std::to_string(request.min_bytes_per_second) + " bytes a second (" +
                     host_of(request.url) + ")"};
      }
      window_start = now;
      window_bytes = 0;
    }
  }
  return static_cast<long>(status);
}

}  // namespace tidewick::platform
