// The backend's half of the page bridge (the page's half is the injected
// bridge script): messages from the page are checked and served, answers and
// events go back as scripts run in the page.
//
// Page to backend, one JSON text per message, `id` an integer chosen by the
// page and `doc` a string naming the document that sent it (optional):
//   {"id":n,"op":"invoke","command":name,"args":{…}}   a command (args optional)
//   {"id":n,"op":"listen","event":name}                listener n
//   {"id":n,"op":"unlisten","event":name,"listener":m}
//   {"id":n,"op":"emit","event":name,"payload":value}
//   {"id":n,"op":"update.check"}
//   {"id":n,"op":"update.downloadAndInstall","offer":m}  m: a check's answer's "offer"
//   {"id":n,"op":"process.restart"}
//   {"id":n,"op":"page.saveState","state":value,"seen":{name:k,…}}
//                                                    the page's state, kept for it;
//                                                    seen: for each event, the number of
//                                                    the latest one the page had run
//   {"id":n,"op":"page.restoreState"}                answers the kept state, or null
// Any other op is refused with an error answer. Messages are served only
// while the view shows a page of the application's own origin; others are
// dropped unanswered.
//
// Backend to page:
//   __launcher_answer__(n, ok, text, doc)   text: the JSON text of the result,
//                                      or the error string when !ok; doc: the
//                                      asking message's, when it had one
//   __launcher_event__(name, text, k)  text: the payload's JSON text; k: the
//                                      event's number, counted up over all the
//                                      backend's events (none for an event
//                                      the page emitted)
// A document's ids mean nothing in the next one, which counts from 1 again:
// an answer goes only to the document that asked. The backend drops answers
// for a document the view no longer shows (forget), and the page drops those
// that name another document, for an answer already on its way as the view
// moves on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "ports/windowing.h"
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

  // Logs the drop; a page of the application's origin gets an error answer
  // for the message's id. Main thread only.
  void refuse(ViewId view, std::string_view page_uri, std::string_view message_json,
              std::string_view why) override;

  // `view` shows a new document, or is gone: its listeners go with it, and
  // answers still to come for it are dropped. Main thread only.
  void forget(ViewId view) override;

  // Delivers `payload_json` to every listener of `event` in every view; a
  // listener added later does not get it, with two exceptions, each sent
  // right after the listener's acknowledgement. Until a page has first
  // listened to `event` (the Engine speaks as soon as it starts, often before
  // the page has loaded) every one is held, in order, for its first listener.
  // After that, each document's first listener of `event` gets the latest
  // one: a page made again (after a crash, or after its view was let go while
  // the window was hidden) takes up the state the page before kept, and that
  // page may have been sent a later event than it saved, and never have run
  // it, hung or gone as it was. Not when the kept state says its page had
  // run the latest before saving: that page may have moved on since (the
  // user signed out), and the same event again would undo it. Main thread
  // only.
  void emit(std::string_view event, const std::string& payload_json);

  // The same for each event in order, one script per view for all of them.
  // Main thread only.
  void emit_all(const std::vector<runtime::PageEvent>& events) override;

  // At most this many events are held for their first listener; past it the
  // oldest go, with one line in the log.
  static constexpr std::size_t kMaxHeld = 1000;

  bool is_app_page(std::string_view uri) const override;

  // The calls the page has made that are not answered yet, in every view.
  int calls_in_flight() const { return *in_flight_; }
  // Called each time the last call in flight is answered. Main thread only.
  void on_quiet(std::function<void()> quiet) { *quiet_ = std::move(quiet); }
  // Called for each message an application page posts that is served.
  // Main thread only.
  void on_heard(std::function<void()> heard) { heard_from_page_ = std::move(heard); }

  // The largest page state kept (its JSON text); a larger one is refused.
  static constexpr std::size_t kMaxPageState = 64 * 1024;

 private:
  void serve(ViewId view, std::int64_t id, const std::string& op, const std::string& doc,
             const nlohmann::json& message);
  // `then`: a script to run in the page right after the answer has settled
  // the page's request.
  Reply answer_to(ViewId view, std::int64_t id, std::string doc, std::string then = {});
  // An event as delivered: `number` counts the backend's events up from 1; an
  // event the page emitted has none (0).
  struct Numbered {
    std::uint64_t number = 0;
    runtime::PageEvent event;
  };
  // The document a view shows now: what it has listened to, and the kept
  // state's `seen` as it was when the document took the state up.
  struct Document {
    std::set<std::string, std::less<>> listened;
    std::map<std::string, std::uint64_t, std::less<>> restored_seen;
  };

  // `events` to the views listening to them now, one script per view.
  void deliver(const std::vector<Numbered>& events);
  // What a document's first listener of `event` gets, as a script to run
  // after the listener is in place: what was held for it, or else the latest
  // `event` when the kept state has not taken it in.
  std::string catch_up(const std::string& event);
  // The events held for `event`, as a script, and no more holding.
  std::string release_held(const std::string& event);
  // The kept state's `seen` for a state saved by `view`'s document with `seen`.
  std::map<std::string, std::uint64_t, std::less<>> seen_with(ViewId view,
                                                              const nlohmann::json& seen) const;

  std::string app_origin_;
  PageOperations operations_;
  RunScript run_script_;
  std::map<ViewId, std::map<std::string, std::set<std::int64_t>, std::less<>>> listeners_;
  // Each view's document, counted up by forget(); an answer is for the
  // document that asked. Shared with the answers still to come.
  std::shared_ptr<std::map<ViewId, std::uint64_t>> documents_ =
      std::make_shared<std::map<ViewId, std::uint64_t>>();
  std::set<std::string, std::less<>> heard_;  // events a page has listened to
  std::deque<Numbered> held_;  // emitted before a page first listened to them, in order
  std::uint64_t emitted_ = 0;  // the backend's events so far
  std::map<std::string, Numbered, std::less<>> latest_;  // of each event
  std::map<ViewId, Document> shown_;                     // what each view shows now
  bool dropped_held_ = false;
  // Shared with the answers still to come, which count it down.
  std::shared_ptr<int> in_flight_ = std::make_shared<int>(0);
  std::shared_ptr<std::function<void()>> quiet_ = std::make_shared<std::function<void()>>();
  nlohmann::json page_state_;  // null until the page saves one
  // For each event, the number of the latest one page_state_ has taken in.
  std::map<std::string, std::uint64_t, std::less<>> page_seen_;
  std::function<void()> heard_from_page_;
};

// The scripts that reach the page. Texts travel as ASCII-only JavaScript string
// literals that the bridge script parses, so no payload can become code.
std::string answer_script(std::int64_t id, bool ok, std::string_view text,
                          std::string_view doc = {});
// Whether `script` is an answer_script for call `id`.
bool answers_call(std::string_view script, std::int64_t id);
// `number` 0: an event without a number.
std::string event_script(std::string_view event, std::string_view payload_json,
                         std::uint64_t number = 0);

// `script` fenced so that it runs only in the top frame of a page of `origin`,
// for a web view that injects scripts into every document and frame.
std::string for_app_top_frame_only(std::string_view script, std::string_view origin);

}  // namespace tidewick::shell
