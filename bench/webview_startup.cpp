// Start-up time and memory of the window's web view, with the Launcher's
// settings ("tuned") or WebKit's defaults ("defaults"), showing the embedded
// page. Prints one JSON line once the page has loaded and settled:
//   {"mode":…,"loaded_ns":<CLOCK_REALTIME at load-finished>,
//    "pss_kib":{"ui":…,"web":…,"network":…},"rss_kib":{…}}
// Run it through bench/webview_startup.py, which supplies the display and
// takes the time before the exec.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/page_source.h"
#include "platform/linux/gtk/page_scheme.h"
#include "platform/linux/gtk/page_view.h"

namespace {

long long realtime_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// "Pss:" and "Rss:" of a process, in KiB.
std::map<std::string, long> rollup(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::map<std::string, long> out;
  std::string key;
  long value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> key >> value >> unit && (key == "Pss:" || key == "Rss:")) out[key] = value;
  }
  return out;
}

std::string name_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string parent_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent;
  fields >> state >> parent;
  return parent;
}

void report(const char* mode, long long loaded_ns) {
  const std::string self = std::to_string(getpid());
  std::map<std::string, std::map<std::string, long>> usage{{"ui", rollup(self)}};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || parent_of(pid) != self)
      continue;
    const std::string name = name_of(pid);
    usage[name.find("WebProcess") != std::string::npos       ? "web"
          : name.find("NetworkProcess") != std::string::npos ? "network"
                                                             : name] = rollup(pid);
  }
  std::string pss, rss;
  for (const auto& [who, figures] : usage) {
    pss += (pss.empty() ? "" : ",") + ("\"" + who + "\":" + std::to_string(figures.at("Pss:")));
    rss += (rss.empty() ? "" : ",") + ("\"" + who + "\":" + std::to_string(figures.at("Rss:")));
  }
  std::printf("{\"mode\":\"%s\",\"loaded_ns\":%lld,\"pss_kib\":{%s},\"rss_kib\":{%s}}\n", mode,
              loaded_ns, pss.c_str(), rss.c_str());
  std::fflush(stdout);
}

struct Run {
  const char* mode;
  long long loaded_ns = 0;
};

// The page's side of the bridge is not measured: every page counts as the
// application's own and messages go nowhere.
class AnyPageHost final : public tidewick::platform::PageHost {
 public:
  bool is_app_page(std::string_view) const override { return true; }
  void receive(tidewick::platform::ViewId, std::string_view, std::string_view) override {}
  void forget(tidewick::platform::ViewId) override {}
  void emit_all(const std::vector<tidewick::runtime::PageEvent>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  // "stay": the page stays on the screen after the report, for measuring it idle.
  const bool stay = argc == 3 && std::string(argv[2]) == "stay";
  if ((mode != "tuned" && mode != "defaults") || (argc == 3 && !stay) || argc > 3) {
    std::fprintf(stderr, "usage: webview_startup tuned|defaults [stay]\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  tidewick::gtk::register_page_scheme(context);
  WebKitWebView* view = nullptr;
  if (mode == "tuned") {
    tidewick::gtk::configure_page_context(context);
    static AnyPageHost page;
    view = tidewick::gtk::create_page_view(context, {page, [](std::string) {}}, false);
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_size_request(GTK_WIDGET(view), 420, 640);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  static Run run{mode == "tuned" ? "tuned" : "defaults"};
  static bool quit_after_report = !stay;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED || run.loaded_ns) return;
                     run.loaded_ns = realtime_ns();
                     // Memory once the page has settled.
                     g_timeout_add(
                         1500,
                         +[](gpointer) -> gboolean {
                           report(run.mode, run.loaded_ns);
                           if (quit_after_report) gtk_main_quit();
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, std::string(tidewick::config::kPageStartUrl).c_str());
  gtk_main();
  return 0;
}
