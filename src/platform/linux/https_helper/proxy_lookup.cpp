// GIO's default proxy resolver, asked once per request on a main context of
// the lookup's own.
#include "platform/linux/https_helper/proxy_lookup.h"

#include <gio/gio.h>

namespace tidewick::https_helper {
namespace {

// Shared by both callbacks through their data pointer. It lives on the stack of proxies_for, which
// holds because that function does not leave the loop until on_found has run.
struct Lookup {
  GMainLoop* loop = nullptr;
  GCancellable* cancellable = nullptr;
  const std::function<bool()>* keep_going = nullptr;
  bool ended = false;
  bool stopped = false;
  std::vector<std::string> proxies;
};

void on_found(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  // A failed or cancelled lookup gives null here, which leaves the list empty; the error itself is
  // not asked for.
  gchar** found = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, nullptr);
  if (found != nullptr) {
    for (gchar** each = found; *each != nullptr; ++each) lookup->proxies.emplace_back(*each);
    g_strfreev(found);
  }
  lookup->ended = true;
  g_main_loop_quit(lookup->loop);
}

gboolean on_second(gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  if ((*lookup->keep_going)()) return G_SOURCE_CONTINUE;
  lookup->stopped = true;
  g_cancellable_cancel(lookup->cancellable);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::vector<std::string>> proxies_for(const std::string& url,
                                                    const std::function<bool()>& keep_going) {
  GMainContext* context = g_main_context_new();
  // GIO delivers on_found to the context that is the thread's default when the lookup starts, so
  // this must come before the call.
  g_main_context_push_thread_default(context);
  Lookup lookup;
  lookup.loop = g_main_loop_new(context, FALSE);
  lookup.cancellable = g_cancellable_new();
  lookup.keep_going = &keep_going;

  g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), lookup.cancellable,
                                on_found, &lookup);
  GSource* second = g_timeout_source_new_seconds(1);
  g_source_set_callback(second, on_second, &lookup, nullptr);
  g_source_attach(second, context);
  // A cancelled lookup still completes, so the loop always ends here.
  if (!lookup.ended) g_main_loop_run(lookup.loop);
  // If on_second has already removed the source, the reference held here keeps it valid and
  // destroying it again does nothing.
  g_source_destroy(second);
  g_source_unref(second);

  g_object_unref(lookup.cancellable);
  g_main_loop_unref(lookup.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (lookup.stopped) return std::nullopt;
  if (lookup.proxies.empty()) lookup.proxies.emplace_back("direct://");
  return lookup.proxies;
}

}  // namespace tidewick::https_helper
