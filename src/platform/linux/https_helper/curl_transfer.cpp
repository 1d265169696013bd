// The transfer with libcurl, with TLS always verified, direct or through the
// proxies the desktop chose.
#include "platform/linux/https_helper/curl_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "config/build_settings.h"

namespace tidewick::https_helper {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Sink = std::function<bool(std::string_view)>;
using KeepGoing = std::function<bool()>;

struct BodySink {
  const Sink* sink;
  bool received = false;  // some of the body came: the transfer cannot be tried again
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t bytes = size * count;
  auto* body = static_cast<BodySink*>(user);
  body->received = true;
  // 0 makes curl stop with CURLE_WRITE_ERROR.
  return (*body->sink)(std::string_view(data, bytes)) ? bytes : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero makes curl stop with CURLE_ABORTED_BY_CALLBACK.
  return (*static_cast<const KeepGoing*>(user))() ? 0 : 1;
}

// The certificate authority a test build trusts in place of the system's,
// for servers and proxies alike; none in other builds.
const char* test_ca_file() {
  static const std::string ca_file(build::kTestCaFile);
  return ca_file.empty() ? nullptr : ca_file.c_str();
}

// The proxy as libcurl names it, without its credentials. SOCKS proxies are
// asked to resolve the server's name themselves, as a browser's are.
std::string curl_proxy(const proxy::Proxy& proxy) {
  std::string scheme = proxy.scheme;
  if (scheme == "socks5" || scheme == "socks") scheme = "socks5h";
  if (scheme == "socks4") scheme = "socks4a";
  return scheme + "://" + proxy.host + ":" + std::to_string(proxy.port);
}

void set_proxy(CURL* h, const std::optional<proxy::Proxy>& proxy) {
  // Always named, "" for none, so that libcurl never applies the
  // environment's proxies on its own: the route already took them in.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(h, CURLOPT_PROXY, curl_proxy(*proxy).c_str());
  if (proxy->has_credentials()) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    // Whichever the proxy offers; the strongest it offers is taken.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  } else {
    // No credentials in the settings: only the user's own Kerberos ticket,
    // which a company proxy may ask for with Negotiate.
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE);
  }
  if (const char* ca_file = test_ca_file()) {
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  }
}

struct Attempt {
  CURLcode code = CURLE_OK;
  std::string text;  // the error's text when `code` is not CURLE_OK
  long status = 0;
  long connect_status = 0;  // the proxy's answer to CONNECT
  bool connected = false;   // to the server, or to the proxy when there is one
  bool received = false;
};

Attempt attempt(const platform::HttpRequest& request, const std::optional<proxy::Proxy>& proxy,
                const Sink& sink, const KeepGoing& keep_going) {
  Attempt result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.code = CURLE_FAILED_INIT;
    result.text = "cannot create an HTTP client";
    return result;
  }
  CURL* h = curl.get();

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = test_ca_file()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  set_proxy(h, proxy);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.stall_seconds > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.min_bytes_per_second);
  }
  // Bodies arrive as the server sent them: no transparent decompression, so a
  // signed file is checked byte for byte as published.
  if (request.https_only) {
    // Release hosting often redirects to a CDN; only to HTTPS, and not far.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& header : request.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  if (request.method == "POST") {
    // No "Expect: 100-continue" round trip.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  BodySink body{&sink};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<KeepGoing*>(&keep_going));

  result.code = curl_easy_perform(h);
  result.received = body.received;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &result.connect_status);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  result.connected = connect_time > 0;
  if (result.code != CURLE_OK) {
    result.text = curl_easy_strerror(result.code);
    if (error_text[0] != '\0') result.text += std::string(": ") + error_text;
  }
  return result;
}

// Whether the attempt failed before it reached the server's side: the next
// way may be tried.
bool never_connected(const Attempt& attempt) {
  if (attempt.connected || attempt.received || attempt.connect_status != 0) return false;
  return attempt.code == CURLE_COULDNT_RESOLVE_PROXY || attempt.code == CURLE_COULDNT_CONNECT ||
         attempt.code == CURLE_OPERATION_TIMEDOUT;
}

// What the proxy did to the attempt, in its own words; nothing when the
// attempt got past it.
std::optional<std::string> proxy_words(const Attempt& tried, const proxy::Proxy& proxy) {
  if (tried.connect_status == 407 || (tried.code == CURLE_OK && tried.status == 407)) {
    return proxy::sign_in_required_text(proxy, 407);
  }
  if (tried.code == CURLE_OK) return std::nullopt;
  if (tried.connect_status >= 300) return proxy::tunnel_refused_text(proxy, tried.connect_status);
  if (tried.code == CURLE_PROXY) return proxy::tunnel_refused_text(proxy, 0);
  if (never_connected(tried)) return proxy::cannot_reach_text(proxy);
  return std::nullopt;
}

// How one attempt ended.
TransferEnd ending(const Attempt& tried, const std::optional<proxy::Proxy>& proxy) {
  if (proxy) {
    if (auto words = proxy_words(tried, *proxy)) return {std::nullopt, std::move(*words), true};
  }
  if (tried.code == CURLE_OK) return {tried.status, {}, false};
  return {std::nullopt, tried.text, false};
}

}  // namespace

TransferEnd transfer(const platform::HttpRequest& request, const Route& route, const Sink& sink,
                     const KeepGoing& keep_going,
                     const std::function<void(const proxy::Proxy&)>& on_proxy) {
  if (request.https_only && request.url.rfind("https://", 0) != 0) {
    return TransferEnd{std::nullopt, "refusing a request that is not HTTPS", false};
  }
  TransferEnd end;
  for (const auto& way : route) {
    if (way) on_proxy(*way);
    const Attempt tried = attempt(request, way, sink, keep_going);
    end = ending(tried, way);
    // The next way only when this one never reached the server: a request
    // is never sent twice.
    if (tried.code == CURLE_OK || !never_connected(tried)) break;
  }
  return end;
}

}  // namespace tidewick::https_helper
