// The backend's half of the page bridge (the page's half is the injected
// bridge script): messages from the page are checked and served, answers and
// events go back as scripts run in the page.
//
// Page to backend, one JSON text per message, `id` an integer chosen by the
// page:
//   {"id":n,"op":"invoke","command":name,"args":{…}}   a command (args optional)
//   {"id":n,"op":"listen","event":name}                listener n
//   {"id":n,"op":"unlisten","event":name,"listener":m}
//   {"id":n,"op":"emit","event":name,"payload":value}
//   {"id":n,"op":"update.check"}
//   {"id":n,"op":"update.downloadAndInstall","offer":m}  m: a check's answer's "offer"
//   {"id":n,"op":"process.restart"}
// Any other op is refused with an error answer. Messages are served only
// while the view shows a page of the application's own origin; others are
// dropped unanswered.
//
// Backend to page:
//   __launcher_answer__(n, ok, text)   text: the JSON text of the result, or
//                                      the error string when !ok
//   __launcher_event__(name, text)     text: the payload's JSON text
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/window_shell.h"
#include "shell/command_result.h"

namespace tidewick::shell {

class UpdateService;

// What the page may reach besides events: its commands and the self-update.
struct PageOperations {
  CommandHandler invoke;
  UpdateService* updates = nullptr;
};

using platform::ViewId;

class PageBridge final : public platform::PageHost {
 public:
  using RunScript = std::function<void(ViewId view, const std::string& script)>;

  // `app_origin` as url::origin gives it, e.g. "tidewick://app".
  PageBridge(std::string app_origin, PageOperations operations, RunScript run_script);

  // A message posted by the page shown in `view`, whose current address is
  // `page_uri`. Main thread only.
  void receive(ViewId view, std::string_view page_uri, std::string_view message) override;

  // `view` shows a new document, or is gone: its listeners go with it. Main
  // thread only.
  void forget(ViewId view) override;

  // Delivers `payload_json` to every listener of `event` in every view; a
  // listener added later does not get it. Until a page first listens to
  // `event`, though (the Engine speaks as soon as it starts, often before the
  // page has loaded), it is held instead: the first listener of `event` gets
  // every held one, in order, right after its acknowledgement. Main thread
  // only.
  void emit(std::string_view event, const std::string& payload_json);

  // The same for each event in order, one script per view for all of them.
  // Main thread only.
  void emit_all(const std::vector<runtime::PageEvent>& events) override;

  // At most this many events are held for their first listener; past it the
  // oldest go, with one line in the log.
  static constexpr std::size_t kMaxHeld = 1000;

  bool is_app_page(std::string_view uri) const override;

 private:
  void serve(ViewId view, std::int64_t id, const std::string& op, const nlohmann::json& message);
  Reply answer_to(ViewId view, std::int64_t id);
  // `events` to the views listening to them now, one script per view.
  void deliver(const std::vector<runtime::PageEvent>& events);
  // The events held for `event`, in one script to `view`, and no more holding.
  void release_held(ViewId view, const std::string& event);

  std::string app_origin_;
  PageOperations operations_;
  RunScript run_script_;
  std::map<ViewId, std::map<std::string, std::set<std::int64_t>, std::less<>>> listeners_;
  std::set<std::string, std::less<>> heard_;  // events a page has listened to
  std::deque<runtime::PageEvent> held_;       // emitted before then, in order
  bool dropped_held_ = false;
};

// The scripts that reach the page. Texts travel as ASCII-only JavaScript string
// literals that the bridge script parses, so no payload can become code.
std::string answer_script(std::int64_t id, bool ok, std::string_view text);
std::string event_script(std::string_view event, std::string_view payload_json);

// `script` fenced so that it runs only in the top frame of a page of `origin`,
// for a web view that injects scripts into every document and frame.
std::string for_app_top_frame_only(std::string_view script, std::string_view origin);

}  // namespace tidewick::shell
