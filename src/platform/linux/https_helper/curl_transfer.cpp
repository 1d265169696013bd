// The transfer with libcurl, with TLS always verified.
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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t bytes = size * count;
  // 0 makes curl stop with CURLE_WRITE_ERROR.
  return (*static_cast<const Sink*>(user))(std::string_view(data, bytes)) ? bytes : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero makes curl stop with CURLE_ABORTED_BY_CALLBACK.
  return (*static_cast<const KeepGoing*>(user))() ? 0 : 1;
}

}  // namespace

Result<long> transfer(const platform::HttpRequest& request, const Sink& sink,
                      const KeepGoing& keep_going) {
  const bool is_https = request.url.rfind("https://", 0) == 0;
  if (request.https_only && !is_https) return Error{"refusing a request that is not HTTPS"};

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error{"cannot create an HTTP client"};
  CURL* h = curl.get();

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!build::kTestCaFile.empty()) {
    static const std::string ca_file(build::kTestCaFile);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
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

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, const_cast<Sink*>(&sink));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<KeepGoing*>(&keep_going));

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error_text[0] != '\0') text += std::string(": ") + error_text;
    return Error{text};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tidewick::https_helper
