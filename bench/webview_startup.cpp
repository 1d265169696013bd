// The floor: the window's web view alone, with the Launcher's settings
// ("tuned") or WebKit's defaults ("defaults"), showing the embedded page in a
// plain 420 x 640 window. Prints one JSON line once the page has loaded and
// settled:
//   {"mode":…,"loaded_ns":<CLOCK_REALTIME at load-finished>,
//    "pss_kib":{"ui":…,"web":…,"network":…},"rss_kib":{…}}
// Run it through bench/webview_startup.py, which supplies the display and
// times the first painted frame from outside.
//
//   webview_startup_bench tuned|defaults [stay] [application] [bridge]
//   webview_startup_bench decode [rounds]
//
// stay:        the page stays on the screen after the report
// application: the window belongs to a GtkApplication (registered on the
//              session bus, as the Launcher's) instead of a bare gtk_main
// bridge:      the view gets the Launcher's bridge script and message handler
// decode:      no window; times the Brotli decoding of every page file, as
//              the page's scheme handler does it, and prints one JSON line
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <algorithm>
#include <chrono>
#include <vector>

#include "config/page_source.h"
#include "platform/linux/gtk/page_scheme.h"
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/gtk/web_bridge.h"
#include "shell/embedded_files.h"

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
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 > stat.size()) return "";  // gone
  std::istringstream fields(stat.substr(end_of_name + 2));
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
    auto figures = rollup(pid);
    if (!figures.contains("Pss:") || !figures.contains("Rss:")) continue;  // gone
    usage[name.find("WebProcess") != std::string::npos       ? "web"
          : name.find("NetworkProcess") != std::string::npos ? "network"
                                                             : name] = figures;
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
  void refuse(tidewick::platform::ViewId, std::string_view, std::string_view,
              std::string_view) override {}
  void forget(tidewick::platform::ViewId) override {}
  void emit_all(const std::vector<tidewick::runtime::PageEvent>&) override {}
};

// Every page file decoded `rounds` times; the median per file, summed.
int decode(int rounds) {
  using Clock = std::chrono::steady_clock;
  double total_ms = 0;
  std::size_t compressed = 0, plain = 0;
  std::string files;
  for (const auto& file : tidewick::shell::page_files()) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      auto served = tidewick::shell::serve_embedded(tidewick::shell::page_files(), file.path);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!served || !*served) return 1;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    total_ms += median;
    compressed += file.compressed.size();
    plain += file.size;
    files += (files.empty() ? "" : ",") + ("\"" + std::string(file.path) + "\":" +
                                           std::to_string(median));
  }
  std::printf(
      "{\"decode_ms\":%.3f,\"compressed_bytes\":%zu,\"bytes\":%zu,\"bridge_bytes\":%zu,"
      "\"files_ms\":{%s}}\n",
      total_ms, compressed, plain, tidewick::shell::bridge_script().size(), files.c_str());
  return 0;
}

struct Options {
  std::string mode;
  bool stay = false;
  bool application = false;
  bool bridge = false;
};

Options options;
Run* run_record = nullptr;
AnyPageHost page_host;
GtkApplication* application = nullptr;

void quit() {
  if (application) {
    g_application_quit(G_APPLICATION(application));
  } else {
    gtk_main_quit();
  }
}

void show_page() {
  // The Launcher's context keeps nothing on disk; WebKit's default one does.
  WebKitWebContext* context = options.mode == "tuned" ? webkit_web_context_new_ephemeral()
                                                      : webkit_web_context_get_default();
  tidewick::gtk::register_page_scheme(context);
  WebKitWebView* view = nullptr;
  if (options.mode == "tuned") {
    tidewick::gtk::configure_page_context(context);
    view = tidewick::gtk::create_page_view(context, {page_host, [](std::string) {}}, false);
    // As in the release build, whichever build this is.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  }
  if (options.bridge) {
    static tidewick::gtk::WebBridge bridge(page_host);
    bridge.attach(view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (application) gtk_application_add_window(application, GTK_WINDOW(window));
  gtk_widget_set_size_request(GTK_WIDGET(view), 420, 640);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED || run_record->loaded_ns) return;
                     run_record->loaded_ns = realtime_ns();
                     // Memory once the page has settled.
                     g_timeout_add(
                         1500,
                         +[](gpointer) -> gboolean {
                           report(run_record->mode, run_record->loaded_ns);
                           if (!options.stay) quit();
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, std::string(tidewick::config::kPageStartUrl).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  options.mode = argc >= 2 ? argv[1] : "";
  if (options.mode == "decode") return decode(argc >= 3 ? std::atoi(argv[2]) : 200);
  bool valid = options.mode == "tuned" || options.mode == "defaults";
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "stay") {
      options.stay = true;
    } else if (word == "application") {
      options.application = true;
    } else if (word == "bridge") {
      options.bridge = true;
    } else {
      valid = false;
    }
  }
  if (!valid) {
    std::fprintf(stderr,
                 "usage: webview_startup_bench tuned|defaults [stay] [application] [bridge]\n"
                 "       webview_startup_bench decode [rounds]\n");
    return 2;
  }
  static Run run{options.mode == "tuned" ? "tuned" : "defaults"};
  run_record = &run;
  gdk_set_allowed_backends("x11");
  if (options.application) {
    application = gtk_application_new("dev.tidewick.WebviewStartupBench", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                       show_page();
                     }),
                     nullptr);
    return g_application_run(G_APPLICATION(application), 0, nullptr);
  }
  gtk_init(nullptr, nullptr);
  show_page();
  gtk_main();
  return 0;
}
