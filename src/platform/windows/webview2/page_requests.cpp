/*
 * Answers one intercepted request: the URI read from the event is looked up in the embedded files,
 * and the result goes back on the event as a WebView2 response. An unreadable URI or an uncopied
 * body still gets a response; only failing to make or set that response is logged and returned.
 */
#include "platform/windows/webview2/page_requests.h"

#include <shlwapi.h>

#include <limits>
#include <optional>
#include <string>

#include "common/log.h"
#include "platform/windows/text.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/com_results.h"
#include "shell/embedded_files.h"

namespace tidewick::win32 {
namespace {

// Any status without a case of its own, not just 500, gets the last phrase.
const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 404:
      return L"Not Found";
    default:
      return L"Internal Server Error";
  }
}

}  // namespace

HRESULT serve_page_request(ICoreWebView2Environment* environment,
                           ICoreWebView2WebResourceRequestedEventArgs* args,
                           std::string_view origin) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  std::optional<std::string> uri;
  if (SUCCEEDED(args->get_Request(request.put())) && request) {
    uri = string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Uri);
  }
  shell::PageResponse answer =
      shell::answer_page_request(shell::page_files(), origin, uri.value_or(""));
  // A null stream is an empty body: the answer without its body, if it
  // cannot be copied.
  ComPtr<IStream> body;
  // The stream's length is a UINT, so a larger size would be cut short by the cast below.
  if (answer.body.size() <= std::numeric_limits<UINT>::max()) {
    // The stream copies the bytes and arrives with one reference, which adopt takes over without
    // another AddRef.
    body = ComPtr<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  }
  // Set before the response is made, so that code and phrase agree.
  if (!body) answer.status = 500;
  const std::wstring headers =
      L"Content-Type: " + platform::widen(answer.content_type) + L"\r\nCache-Control: no-store";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT result = environment->CreateWebResourceResponse(
      body.get(), answer.status, reason_phrase(answer.status), headers.c_str(), response.put());
  if (SUCCEEDED(result)) result = args->put_Response(response.get());
  if (FAILED(result)) {
    log::error("web view", "a page request went unanswered: " + hresult_text(result));
  }
  return result;
}

}  // namespace tidewick::win32
