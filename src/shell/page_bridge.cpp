/*
 * Turns JSON messages from the page into backend operations, and answers and events into scripts
 * run in a view. receive checks the sender's origin and the id, serve picks the operation, and
 * answer_to makes the reply that carries the result back to the document that asked. Events are
 * numbered as they are emitted. Those with a name no page has listened for are held, and the
 * latest of each name is kept, so that a document's first listen can catch up. The entry points
 * assert the main thread, and the state they share is used without a lock.
 */
#include "shell/page_bridge.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "common/url.h"
#include "runtime/main_thread.h"
#include "shell/update_service.h"

namespace tidewick::shell {
namespace {

// A JSON string literal serves as the JavaScript one. Everything outside ASCII is escaped, and
// invalid UTF-8 is replaced, where the default handler would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The string member `key`, or nothing when it is absent or not a string.
const std::string* string_member(const nlohmann::json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// How every answer to call `id` begins.
std::string answer_head(std::int64_t id) {
  return "window.__launcher_answer__&&window.__launcher_answer__(" + std::to_string(id) + ",";
}

}  // namespace

// For id 7, success and the text null, the call's arguments are (7,true,"null"). The document's
// name follows as a fourth argument only when the page sent one.
std::string answer_script(std::int64_t id, bool ok, std::string_view text, std::string_view doc) {
  std::string script = answer_head(id) + (ok ? "true" : "false") + "," + js_string(text);
  if (!doc.empty()) {
    script += ',';
    script += js_string(doc);
  }
  script += ')';
  return script;
}

// The head ends in a comma after the id, so the script for call 12 does not pass for an answer to
// call 1.
bool answers_call(std::string_view script, std::int64_t id) {
  return script.starts_with(answer_head(id));
}

// The payload goes over as a string holding JSON, not as an object literal. Number 0 marks an
// event without a number, and the argument is then left out.
std::string event_script(std::string_view event, std::string_view payload_json,
                         std::uint64_t number) {
  // Appended piece by piece: GCC 12's -Wrestrict misreads `"literal" +
  // std::string&&` at -O3.
  std::string script = "window.__launcher_event__&&window.__launcher_event__(";
  script += js_string(event);
  script += ',';
  script += js_string(payload_json);
  if (number != 0) {
    script += ',';
    script += std::to_string(number);
  }
  script += ')';
  return script;
}

std::string for_app_top_frame_only(std::string_view script, std::string_view origin) {
  std::string fenced = "if(window===window.top&&window.location.origin===";
  fenced += js_string(origin);
  fenced += "){\n";
  fenced += script;
  // The line break before the brace keeps a line comment at the end of the script from swallowing
  // it.
  fenced += "\n}\n";
  return fenced;
}

PageBridge::PageBridge(std::string app_origin, PageOperations operations, RunScript run_script)
    : app_origin_(std::move(app_origin)),
      operations_(std::move(operations)),
      run_script_(std::move(run_script)) {}

bool PageBridge::is_app_page(std::string_view uri) const { return url::origin(uri) == app_origin_; }

void PageBridge::receive(ViewId view, std::string_view page_uri, std::string_view text) {
  runtime::assert_main_thread();
  if (!is_app_page(page_uri)) {
    log::error("page bridge", "message from " + url::origin(page_uri) + " refused");
    return;
  }
  // With exceptions off, malformed text parses to a discarded value, which is not an object and is
  // dropped below like any other message without an id.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (!message.is_object() || id == message.end() || !id->is_number_integer()) {
    log::error("page bridge", "a message without an integer id was dropped");
    return;
  }
  const std::string* op = string_member(message, "op");
  const std::string* doc = string_member(message, "doc");
  if (heard_from_page_) heard_from_page_();
  serve(view, id->get<std::int64_t>(), op ? *op : std::string(), doc ? *doc : std::string(),
        message);
}

// Answers a message that is not to be served. If the sender is an app page and the id can be read,
// that call fails with the reason, so the page is not left waiting; otherwise the log line is all
// that remains.
void PageBridge::refuse(ViewId view, std::string_view page_uri, std::string_view message_json,
                        std::string_view why) {
  runtime::assert_main_thread();
  log::error("page bridge", "a message was dropped: " + std::string(why));
  if (!is_app_page(page_uri)) return;
  const auto message = nlohmann::json::parse(message_json, nullptr, false);
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (id == message.end() || !id->is_number_integer()) return;
  const std::string* doc = string_member(message, "doc");
  answer_to(view, id->get<std::int64_t>(), doc ? *doc : std::string())(
      CommandResult::failure("invalid message: " + std::string(why)));
}

void PageBridge::serve(ViewId view, std::int64_t id, const std::string& op, const std::string& doc,
                       const nlohmann::json& message) {
  const std::string* event = string_member(message, "event");
  std::string held;
  if (op == "listen" && event) {
    // The id of the listen call is also the listener's id, the one a later unlisten names. From
    // here on the event's name counts as heard, and emit_all stops holding events of that name.
    listeners_[view][*event].insert(id);
    heard_.insert(*event);
    // The page adds the listener once the answer reaches it; what it is to
    // catch up on goes in the same script, so that nothing can run between,
    // but one step later, so that it finds the listener there.
    if (shown_[view].listened.insert(*event).second) held = catch_up(*event);
  }
  // Made before the operation is looked at, so each branch below answers through it. The helper
  // below refers to this same object and so must be used before the reply is moved away.
  Reply reply = answer_to(view, id, doc, std::move(held));
  auto invalid = [&reply](const char* member) {
    reply(
        CommandResult::failure(std::string("invalid message: `") + member + "` must be a string"));
  };

  if (op == "invoke") {
    const std::string* command = string_member(message, "command");
    if (!command) return invalid("command");
    const auto args = message.find("args");
    operations_.invoke(*command, args == message.end() ? nlohmann::json::object() : *args,
                       std::move(reply));
  } else if (op == "listen" || op == "unlisten" || op == "emit") {
    if (!event) return invalid("event");
    // A listener is in place already (above), with what was held for it.
    if (op == "unlisten") {
      const auto listener = message.find("listener");
      if (listener == message.end() || !listener->is_number_integer()) {
        return reply(CommandResult::failure("invalid message: `listener` must be an integer"));
      }
      // An id that is not there is no error. A set left empty stays in the map, and deliver skips
      // it.
      listeners_[view][*event].erase(listener->get<std::int64_t>());
    } else if (op == "emit") {
      // An event of the page's own is not held: it reaches only those listening now.
      const auto payload = message.find("payload");
      deliver({{0, {*event, payload == message.end() ? "null" : payload->dump()}}});
    }
    reply(CommandResult::success());
  } else if (op == "update.check" && operations_.updates) {
    // Update and restart operations need the updates service; without it they end in the refusal
    // at the bottom.
    operations_.updates->check(std::move(reply));
  } else if (op == "update.downloadAndInstall" && operations_.updates) {
    // The offer the page's check answered with; an install acts on that one.
    const auto offer = message.find("offer");
    operations_.updates->download_and_install(
        offer != message.end() && offer->is_number_integer()
            ? std::optional<std::int64_t>(offer->get<std::int64_t>())
            : std::nullopt,
        std::move(reply));
  } else if (op == "process.restart" && operations_.updates) {
    operations_.updates->restart(std::move(reply));
  } else if (op == "page.saveState") {
    const auto state = message.find("state");
    nlohmann::json kept = state == message.end() ? nlohmann::json(nullptr) : *state;
    // The size is that of the state written out as JSON. A refused state leaves the one kept
    // before, and its seen numbers, as they were.
    if (kept.dump().size() > kMaxPageState) {
      return reply(CommandResult::failure("invalid message: `state` is larger than " +
                                          std::to_string(kMaxPageState) + " bytes"));
    }
    // The state and the event numbers it reflects are replaced together, because catch_up relies
    // on the numbers to decide what a page restored from this state still lacks.
    page_state_ = std::move(kept);
    const auto seen = message.find("seen");
    page_seen_ = seen_with(view, seen == message.end() ? nlohmann::json() : *seen);
    reply(CommandResult::success());
  } else if (op == "page.restoreState") {
    // Remembers which events the restored state already covers, so that the document's next save
    // starts from them even if it reports none itself.
    shown_[view].restored_seen = page_seen_;
    reply(CommandResult::success(page_state_));
  } else {
    reply(CommandResult::failure("Operation " + op + " not allowed"));
  }
}

// Makes the reply for one call, bound to the document the view shows now. If the call is made at
// document count 0 and forget raises it to 1, the answer is dropped instead of reaching the next
// page, whose ids may be the same. The lambda does not capture this.
Reply PageBridge::answer_to(ViewId view, std::int64_t id, std::string doc, std::string then) {
  ++*in_flight_;
  // A call is answered once; only the first answer counts it down.
  auto answered = std::make_shared<bool>(false);
  return [run_script = run_script_, documents = documents_, document = (*documents_)[view], view,
          id, doc = std::move(doc), then = std::move(then), in_flight = in_flight_, quiet = quiet_,
          answered](CommandResult result) {
    runtime::assert_main_thread();
    // The count falls even when the answer is then dropped. With two calls in flight the first
    // answer leaves 1 and the second leaves 0, and only the latter runs the quiet callback, after
    // its script was handed over.
    const bool last = !std::exchange(*answered, true) && --*in_flight == 0;
    if ((*documents)[view] != document) {
      log::error("page bridge", "an answer for a document that is gone was dropped");
    } else {
      // A success carries its value as JSON text and a failure its plain error text; the flag in
      // the script tells the page which it got.
      const std::string text =
          result.ok ? result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    : result.error;
      std::string script = answer_script(id, result.ok, text, doc);
      if (!then.empty()) script += ";Promise.resolve().then(function(){" + then + "})";
      run_script(view, script);
    }
    if (last && *quiet) (*quiet)();
  };
}

// To be called when the view's document goes. Its listeners and what it was shown are dropped, and
// the raised count cuts off pending answers. Names in heard_ stay, so the next document catches up
// with the latest event, not with a backlog.
void PageBridge::forget(ViewId view) {
  runtime::assert_main_thread();
  listeners_.erase(view);
  shown_.erase(view);
  ++(*documents_)[view];
}

void PageBridge::emit(std::string_view event, const std::string& payload_json) {
  emit_all({runtime::PageEvent{std::string(event), payload_json}});
}

// Gives the script for a document's first listen to an event: all the held ones, or else the
// latest. If the latest is number 9, a saved state that has seen 9 gets nothing, and one that has
// seen 7 gets event 9 alone.
std::string PageBridge::catch_up(const std::string& event) {
  std::string script = release_held(event);
  if (!script.empty()) return script;  // the latest is among them
  const auto latest = latest_.find(event);
  const auto seen = page_seen_.find(event);
  if (latest == latest_.end() ||
      (seen != page_seen_.end() && seen->second >= latest->second.number)) {
    return script;
  }
  return event_script(event, latest->second.event.payload_json, latest->second.number);
}

std::string PageBridge::release_held(const std::string& event) {
  std::string script;
  // Builds the script while removing, in one pass. With a1, b2 and a3 held, listening for a yields
  // 1 and then 3 and leaves b2.
  std::erase_if(held_, [&](const Numbered& e) {
    if (e.event.event != event) return false;
    if (!script.empty()) script += ';';
    script += event_script(e.event.event, e.event.payload_json, e.number);
    return true;
  });
  return script;
}

// Merges the numbers the page reports into those its restored state covered, and a number never
// goes back: restored 5 and reported 3 stay 5.
std::map<std::string, std::uint64_t, std::less<>> PageBridge::seen_with(
    ViewId view, const nlohmann::json& seen) const {
  // What the document took up, it has taken in as well.
  const auto shown = shown_.find(view);
  auto taken_in = shown == shown_.end() ? std::map<std::string, std::uint64_t, std::less<>>()
                                        : shown->second.restored_seen;
  if (!seen.is_object()) return taken_in;
  for (const auto& [event, number] : seen.items()) {
    // Only numbers this backend gave out for the event count.
    const auto latest = latest_.find(event);
    if (latest == latest_.end() || !number.is_number_unsigned() ||
        number.get<std::uint64_t>() > latest->second.number) {
      continue;
    }
    auto& kept = taken_in[event];
    kept = std::max(kept, number.get<std::uint64_t>());
  }
  return taken_in;
}

// Numbers run on across all event names. An event of an unheard name has no listener, so it is
// held here and skipped by deliver, and does not reach the page twice.
void PageBridge::emit_all(const std::vector<runtime::PageEvent>& events) {
  runtime::assert_main_thread();
  std::vector<Numbered> numbered;
  numbered.reserve(events.size());
  for (const auto& e : events) {
    numbered.push_back({++emitted_, e});
    latest_.insert_or_assign(e.event, numbered.back());
    if (heard_.contains(e.event)) continue;  // a page made again gets the latest
    if (held_.size() == kMaxHeld) {
      // The flag keeps a long wait from logging a line for every dropped event.
      if (!dropped_held_) {
        log::error("page bridge", "more than " + std::to_string(kMaxHeld) +
                                      " events before the page listened; the oldest are dropped");
      }
      dropped_held_ = true;
      held_.pop_front();
    }
    held_.push_back(numbered.back());
  }
  deliver(numbered);
}

void PageBridge::deliver(const std::vector<Numbered>& events) {
  // Each view gets one script for the whole batch, in the order of emission. run_script_ is called
  // while the listeners are being walked, so it must not lead back into forget before it returns.
  for (const auto& [view, listened] : listeners_) {
    std::string script;
    for (const auto& e : events) {
      const auto it = listened.find(e.event.event);
      if (it == listened.end() || it->second.empty()) continue;
      if (!script.empty()) script += ';';
      script += event_script(e.event.event, e.event.payload_json, e.number);
    }
    if (!script.empty()) run_script_(view, script);
  }
}

}  // namespace tidewick::shell
