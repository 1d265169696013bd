/*
 * Answers WebKit's requests for the application's own URI scheme from files embedded in the
 * program, with no network involved. register_page_scheme() ties the scheme to a web context; from
 * then on WebKit calls serve(), which asks the shell for a status, type and body, and finish()
 * packs these into a response. Nothing is kept between requests.
 */
#include "platform/linux/gtk/page_scheme.h"

#include <string>

#include "config/page_source.h"
#include "shell/embedded_files.h"

namespace tidewick::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            std::string body) {
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes points into the string without copying it and deletes it with its last
  // reference.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's scripts see the type only as a header (fetch, XMLHttpRequest).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, so they are not released below, unlike the
  // objects this function still holds a reference to.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto answer = shell::answer_page_request(shell::page_files(), config::kPageOrigin,
                                           webkit_uri_scheme_request_get_uri(request));
  finish(request, static_cast<guint>(answer.status), answer.content_type, std::move(answer.body));
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(config::kPageScheme);
  // Must run before a view on this context loads a page from the scheme.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tidewick::gtk
