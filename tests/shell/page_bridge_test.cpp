#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "runtime/main_thread.h"

namespace tidewick::shell {
namespace {

constexpr std::string_view kOrigin = "tidewick://app";
constexpr std::string_view kPage = "tidewick://app/index.html";
constexpr ViewId kView = 1;
constexpr ViewId kOtherView = 2;

struct Script {
  ViewId view;
  std::string text;
};

struct Call {
  std::string name;
  nlohmann::json args;
};

// Reads back what a script hands to the page: the function it calls and the
// texts of its string arguments, decoded the way the page's JSON.parse would.
struct PageCall {
  std::string function;
  std::vector<nlohmann::json> args;
};

// Only the first call of the script counts.
PageCall decode(const std::string& script) {
  const auto open = script.find('(');
  const std::string head = script.substr(0, open);
  PageCall call{head.substr(head.rfind("&&") + 2), {}};
  // The arguments are JSON values (numbers, booleans, strings) separated by
  // commas: read them as a JSON array, up to the first ')' that closes one.
  for (auto close = script.find(')', open); close != std::string::npos;
       close = script.find(')', close + 1)) {
    auto args = nlohmann::json::parse("[" + script.substr(open + 1, close - open - 1) + "]",
                                      nullptr, false);
    if (!args.is_discarded()) {
      call.args = args.get<std::vector<nlohmann::json>>();
      break;
    }
  }
  return call;
}

// The script of an answer followed by what runs once the page has taken it.
std::string answer_then(std::int64_t id, const std::string& then) {
  return answer_script(id, true, "null") + ";Promise.resolve().then(function(){" + then + "})";
}

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest()
      : bridge_(std::string(kOrigin),
                PageOperations{
                    .invoke =
                        [this](std::string_view name, const nlohmann::json& args, Reply reply) {
                          calls_.push_back({std::string(name), args});
                          pending_ = std::move(reply);
                        }},
                [this](ViewId view, const std::string& script) {
                  scripts_.push_back({view, script});
                }) {
    runtime::bind_main_thread();
    // Each error as its line names it: "part: message".
    previous_sink_ = log::set_sink([this](const log::Record& r) {
      if (r.level == log::Level::kError) {
        log_.push_back(std::string(r.part) + ": " + std::string(r.message));
      }
    });
  }
  ~PageBridgeTest() override { log::set_sink(previous_sink_); }

  void post(const nlohmann::json& message, ViewId view = kView, std::string_view uri = kPage) {
    bridge_.receive(view, uri, message.dump());
  }

  // The answer the page got for message `id`: {ok, text}.
  std::optional<std::pair<bool, std::string>> answer(std::int64_t id) const {
    for (const auto& s : scripts_) {
      const PageCall call = decode(s.text);
      if (call.function == "window.__launcher_answer__" && call.args.at(0) == id) {
        return std::make_pair(call.args.at(1).get<bool>(), call.args.at(2).get<std::string>());
      }
    }
    return std::nullopt;
  }

  std::vector<ViewId> event_views(std::string_view event) const {
    std::vector<ViewId> views;
    for (const auto& s : scripts_) {
      const PageCall call = decode(s.text);
      if (call.function == "window.__launcher_event__" && call.args.at(0) == event) {
        views.push_back(s.view);
      }
    }
    return views;
  }

  PageBridge bridge_;
  std::vector<Call> calls_;
  Reply pending_;
  std::vector<Script> scripts_;
  std::vector<std::string> log_;
  log::Sink previous_sink_;
};

TEST_F(PageBridgeTest, InvokeReachesTheCommandHandler_AndAnswersItsResultOrErrorString) {
  post({{"id", 7}, {"op", "invoke"}, {"command", "start_engine"}, {"args", {{"jwt", "t"}}}});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, "start_engine");
  EXPECT_EQ(calls_[0].args, (nlohmann::json{{"jwt", "t"}}));
  EXPECT_FALSE(answer(7));  // answered when the command is done, not before
  pending_(CommandResult::success({{"email", "민지@example.com"}, {"n", 1}}));
  EXPECT_EQ(answer(7), std::make_pair(true, std::string(R"({"email":"민지@example.com","n":1})")));

  post({{"id", 8}, {"op", "invoke"}, {"command", "engine_retry"}});
  EXPECT_EQ(calls_.at(1).args, nlohmann::json::object());  // no args: an empty object
  pending_(CommandResult::failure("엔진이 실행 중이 아닙니다."));
  EXPECT_EQ(answer(8), std::make_pair(false, std::string("엔진이 실행 중이 아닙니다.")));
  EXPECT_EQ(scripts_.size(), 2u);
  EXPECT_EQ(scripts_[1].view, kView);
}

TEST_F(PageBridgeTest, MessagesFromAPageOfAnotherOriginAreDroppedUnanswered) {
  for (const char* uri :
       {"https://evil.example/index.html", "http://127.0.0.1:5173/", "tidewick://other/index.html",
        "tidewick://app.evil/index.html", "tidewick://evil@app.example/", "file:///tmp/index.html",
        "about:blank", "data:text/html,hi", ""}) {
    post({{"id", 1}, {"op", "invoke"}, {"command", "engine_retry"}}, kView, uri);
    post({{"id", 2}, {"op", "listen"}, {"event", "engine-status"}}, kView, uri);
    post({{"id", 3}, {"op", "page.restoreState"}}, kView, uri);
  }
  bridge_.emit("engine-status", "{}");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(scripts_.empty());
  EXPECT_EQ(log_.size(), 27u);
}

TEST_F(PageBridgeTest, OperationsThePageDoesNotUseAreRefused) {
  std::int64_t id = 1;
  for (const char* op :
       {"process.exit", "window.setTitle", "window.hide", "webview.setZoom", "child.spawn",
        "child.write", "tray.setTooltip", "menu.popup", "update.download", "update.install",
        "emitTo", "app.version", "path.resolve", "Invoke", ""}) {
    post({{"id", id}, {"op", op}, {"event", "x"}, {"command", "engine_retry"}});
    EXPECT_EQ(answer(id), std::make_pair(false, "Operation " + std::string(op) + " not allowed"));
    ++id;
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PageBridgeTest, MalformedMessagesAreDroppedOrAnsweredWithAnError) {
  for (const char* text : {"", "not json", "[1]", R"({"op":"invoke","command":"engine_retry"})",
                           R"({"id":"1","op":"invoke","command":"engine_retry"})",
                           R"({"id":1.5,"op":"invoke","command":"engine_retry"})"}) {
    bridge_.receive(kView, kPage, text);
  }
  EXPECT_TRUE(scripts_.empty());
  EXPECT_TRUE(calls_.empty());

  post({{"id", 3}, {"op", "invoke"}, {"command", 5}});
  EXPECT_EQ(answer(3),
            std::make_pair(false, std::string("invalid message: `command` must be a string")));
  post({{"id", 4}, {"op", "listen"}});
  EXPECT_EQ(answer(4),
            std::make_pair(false, std::string("invalid message: `event` must be a string")));
  post({{"id", 5}, {"op", "unlisten"}, {"event", "engine-status"}, {"listener", "4"}});
  EXPECT_EQ(answer(5),
            std::make_pair(false, std::string("invalid message: `listener` must be an integer")));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PageBridgeTest, AMessageTheViewCannotHandOverAsText_IsLoggedAndItsCallAnsweredWithAnError) {
  struct Case {
    const char* json;
    std::string_view uri;
    bool answered;
  };
  const std::vector<Case> cases = {
      {R"({"id":4,"op":"invoke","command":"engine_retry","doc":"d1"})", kPage, true},
      {R"({"id":5})", kPage, true},
      {R"({"op":"invoke"})", kPage, false},  // no id: nothing to answer
      {R"({"id":"6"})", kPage, false},
      {R"([1,2])", kPage, false},
      {"7", kPage, false},
      {R"({"id":8})", "https://evil.example/", false},  // another origin is never answered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    scripts_.clear();
    log_.clear();
    bridge_.refuse(kView, c.uri, c.json, "not a string");
    EXPECT_EQ(log_, std::vector<std::string>{"page bridge: a message was dropped: not a string"});
    ASSERT_EQ(scripts_.size(), c.answered ? 1u : 0u);
  }
  EXPECT_TRUE(calls_.empty());
  bridge_.refuse(kView, kPage, R"({"id":4,"doc":"d1"})", "not a string");
  const PageCall call = decode(scripts_.back().text);
  EXPECT_EQ(call.args,
            (std::vector<nlohmann::json>{4, false, "invalid message: not a string", "d1"}));
}

TEST_F(PageBridgeTest, EventsReachEveryListeningView_OnlyFromTheMomentTheyListen) {
  bridge_.emit("engine-status", R"({"evt":"status","n":0})");  // nobody listens yet
  post({{"id", 1}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  post({{"id", 2}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  post({{"id", 1}, {"op", "listen"}, {"event", "engine-status"}}, kOtherView);
  post({{"id", 3}, {"op", "listen"}, {"event", "other"}}, kView);
  EXPECT_EQ(answer(1), std::make_pair(true, std::string("null")));
  scripts_.clear();

  const std::string line = R"({"evt":"status","loggedIn":true,"root":"C:\\작업 \"폴더\""})";
  bridge_.emit("engine-status", line);
  // One delivery per view; the page hands it to each of its listeners.
  EXPECT_EQ(event_views("engine-status"), (std::vector<ViewId>{kView, kOtherView}));
  EXPECT_EQ(decode(scripts_.at(0).text).args.at(1), line);  // the payload's text, unchanged

  scripts_.clear();
  post({{"id", 4}, {"op", "unlisten"}, {"event", "engine-status"}, {"listener", 1}}, kView);
  post({{"id", 2}, {"op", "unlisten"}, {"event", "engine-status"}, {"listener", 1}}, kOtherView);
  bridge_.emit("engine-status", "{}");
  EXPECT_EQ(event_views("engine-status"), (std::vector<ViewId>{kView}));  // listener 2 remains

  scripts_.clear();
  bridge_.forget(kView);  // a new document in the view
  bridge_.emit("engine-status", "{}");
  bridge_.emit("other", "{}");
  EXPECT_TRUE(event_views("engine-status").empty());
  EXPECT_TRUE(event_views("other").empty());
}

TEST_F(PageBridgeTest, EventsBeforeThePageFirstListens_AreHeldForItsFirstListener_InOrder) {
  // The Engine speaks before the page has loaded: nobody listens yet.
  bridge_.emit("engine-status", R"({"n":1})");
  bridge_.emit_all({{"other", R"({"n":2})"}, {"engine-status", R"({"n":3})"}});
  bridge_.emit("engine-status", R"({"n":4})");
  EXPECT_TRUE(scripts_.empty());

  post({{"id", 7}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  // One script (two could run in either order): the acknowledgement, on
  // which the page adds its listener, then, once that is done, every held
  // event of that name, in order, each with its number among all events.
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0].view, kView);
  EXPECT_EQ(scripts_[0].text,
            answer_then(7, event_script("engine-status", R"({"n":1})", 1) + ";" +
                               event_script("engine-status", R"({"n":3})", 3) + ";" +
                               event_script("engine-status", R"({"n":4})", 4)));

  // Held once only: a second listener in the document gets only what comes
  // after it; events of another name wait for their own first listener.
  scripts_.clear();
  post({{"id", 8}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  EXPECT_EQ(scripts_.at(0).text, answer_script(8, true, "null"));
  bridge_.emit("engine-status", R"({"n":5})");
  EXPECT_EQ(event_views("engine-status"), (std::vector<ViewId>{kView}));
  scripts_.clear();
  post({{"id", 2}, {"op", "listen"}, {"event", "other"}}, kView);
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0].text, answer_then(2, event_script("other", R"({"n":2})", 2)));

  // What the page emits itself is never held.
  scripts_.clear();
  post({{"id", 3}, {"op", "emit"}, {"event", "ping"}, {"payload", 1}}, kView);
  post({{"id", 4}, {"op", "listen"}, {"event", "ping"}}, kView);
  EXPECT_TRUE(event_views("ping").empty());
  EXPECT_TRUE(log_.empty());
}

// A document that comes up after the first: what its page was sent.
struct CatchUp {
  const char* what;
  // The `seen` of the state the page before saved once statuses 1 and 2 were
  // sent to it (null: a state without one), or nothing when it saved none.
  std::optional<nlohmann::json> seen;
  // Whether the latest status, 2, is sent right after the new document's
  // first listen is acknowledged.
  bool sent;
};

TEST_F(PageBridgeTest, ADocumentsFirstListenerGetsTheLatestEvent_UnlessTheKeptStateHadTakenItIn) {
  const std::vector<CatchUp> cases = {
      {"nothing saved: the page went first", std::nullopt, true},
      {"saved before it ran any", nlohmann::json::object(), true},
      {"ran 1, then hung or was let go with 2 sent", {{{"engine-status", 1}}}, true},
      {"ran 2 and saved: the state says more than 2 does", {{{"engine-status", 2}}}, false},
      {"a state from a page that says nothing of what it ran", nlohmann::json(), true},
      {"a number the Launcher did not give out", {{{"engine-status", 3}}}, true},
      {"another event's number", {{{"other", 2}}}, true},
      {"not a number", {{{"engine-status", "2"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Script> scripts;
    PageBridge bridge(std::string(kOrigin), {}, [&](ViewId view, const std::string& script) {
      scripts.push_back({view, script});
    });
    auto post = [&](const nlohmann::json& message) {
      bridge.receive(kView, kPage, message.dump());
    };
    post({{"id", 1}, {"op", "page.restoreState"}});
    post({{"id", 2}, {"op", "listen"}, {"event", "engine-status"}});
    bridge.emit("engine-status", R"({"loggedIn":true})");
    bridge.emit("engine-status", R"({"loggedIn":false})");
    if (c.seen) {
      nlohmann::json save = {
          {"id", 3}, {"op", "page.saveState"}, {"state", {{"screen", "status"}}}};
      if (!c.seen->is_null()) save["seen"] = *c.seen;
      post(save);
    }
    bridge.forget(kView);

    scripts.clear();
    post({{"id", 1}, {"op", "page.restoreState"}});
    post({{"id", 2}, {"op", "listen"}, {"event", "engine-status"}});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1].text,
              c.sent ? answer_then(2, event_script("engine-status", R"({"loggedIn":false})", 2))
                     : answer_script(2, true, "null"));
  }
}

TEST_F(PageBridgeTest, TheLatestReachesEachNewDocumentOnce_AndWhatADocumentTookUpCountsAsTakenIn) {
  auto saves = [this](std::int64_t id, const nlohmann::json& seen, ViewId view = kView) {
    post({{"id", id}, {"op", "page.saveState"}, {"state", "s"}, {"seen", seen}}, view);
  };
  auto listens = [this](std::int64_t id, ViewId view = kView) {
    scripts_.clear();
    post({{"id", id}, {"op", "listen"}, {"event", "engine-status"}}, view);
    return scripts_.at(0).text;
  };
  bridge_.emit("engine-status", R"({"n":1})");
  EXPECT_EQ(listens(1), answer_then(1, event_script("engine-status", R"({"n":1})", 1)));
  saves(2, {{"engine-status", 1}});
  // Gone while nobody listens: only the latest of what came meanwhile.
  bridge_.forget(kView);
  bridge_.emit("engine-status", R"({"n":2})");
  bridge_.emit_all({{"engine-status", R"({"n":3})"}, {"other", R"({"n":4})"}});
  post({{"id", 1}, {"op", "page.restoreState"}});
  EXPECT_EQ(listens(2), answer_then(2, event_script("engine-status", R"({"n":3})", 3)));
  // Once a document: its second listener gets nothing more.
  EXPECT_EQ(listens(3), answer_script(3, true, "null"));

  // This document saves before it ran 3 (as a page does right after taking
  // up its state), and goes: it has taken in what it took up, 1, not 3.
  saves(4, nlohmann::json::object());
  bridge_.forget(kView);
  post({{"id", 1}, {"op", "page.restoreState"}});
  EXPECT_EQ(listens(2), answer_then(2, event_script("engine-status", R"({"n":3})", 3)));
  // This one runs it and saves; the next document is not sent it again,
  // even when it saves before it listens.
  saves(3, {{"engine-status", 3}});
  bridge_.forget(kView);
  post({{"id", 1}, {"op", "page.restoreState"}});
  saves(2, nlohmann::json::object());
  EXPECT_EQ(listens(3), answer_script(3, true, "null"));
  // A page in another view comes up with the state the last one saved.
  post({{"id", 1}, {"op", "page.restoreState"}}, kOtherView);
  EXPECT_EQ(listens(2, kOtherView), answer_script(2, true, "null"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(PageBridgeTest, ThePageStateIsKeptForTheNextDocument_WithinItsSizeBound) {
  post({{"id", 1}, {"op", "page.restoreState"}});
  EXPECT_EQ(answer(1), std::make_pair(true, std::string("null")));  // nothing saved yet
  const nlohmann::json state = {{"screen", "status"},
                                {"status", {{"loggedIn", true}, {"email", "민지@example.com"}}},
                                {"dialog", "다른 PC"}};
  post({{"id", 2}, {"op", "page.saveState"}, {"state", state}});
  EXPECT_EQ(answer(2), std::make_pair(true, std::string("null")));
  bridge_.forget(kView);
  scripts_.clear();
  post({{"id", 1}, {"op", "page.restoreState"}});
  EXPECT_EQ(nlohmann::json::parse(answer(1)->second), state);

  // Too large: refused, and the last state stays.
  scripts_.clear();
  post({{"id", 2},
        {"op", "page.saveState"},
        {"state", std::string(PageBridge::kMaxPageState, 'x')}});
  EXPECT_EQ(answer(2), std::make_pair(false, std::string("invalid message: `state` is larger "
                                                         "than 65536 bytes")));
  post({{"id", 3}, {"op", "page.restoreState"}});
  EXPECT_EQ(nlohmann::json::parse(answer(3)->second), state);
}

TEST_F(PageBridgeTest, CallsInFlightAreCountedUntilAnswered_AndTheLastAnswerIsReported) {
  int quiet = 0;
  bridge_.on_quiet([&] { ++quiet; });
  post({{"id", 1}, {"op", "invoke"}, {"command", "google_login"}});
  EXPECT_EQ(bridge_.calls_in_flight(), 1);
  // Answered at once: in and out again, with the sign-in still waiting; a
  // listener's answer carries what was held for it.
  bridge_.emit("engine-status", "{}");
  post({{"id", 2}, {"op", "listen"}, {"event", "engine-status"}});
  EXPECT_EQ(scripts_.back().text, answer_then(2, event_script("engine-status", "{}", 1)));
  EXPECT_EQ(bridge_.calls_in_flight(), 1);
  EXPECT_EQ(quiet, 0);
  Reply sign_in = pending_;
  bridge_.forget(kView);  // the answer for a document that is gone counts all the same
  sign_in(CommandResult::success());
  EXPECT_EQ(bridge_.calls_in_flight(), 0);
  EXPECT_EQ(quiet, 1);
  pending_(CommandResult::success());  // a second answer to the same call counts nothing
  EXPECT_EQ(bridge_.calls_in_flight(), 0);
  EXPECT_EQ(quiet, 1);
}

TEST_F(PageBridgeTest, AtMostTheNewestHeldEventsWait_AndTheDropIsLoggedOnce) {
  for (std::size_t n = 0; n < PageBridge::kMaxHeld + 2; ++n) {
    bridge_.emit("engine-status", std::to_string(n));
  }
  EXPECT_EQ(log_.size(), 1u);
  post({{"id", 1}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  ASSERT_EQ(scripts_.size(), 1u);
  std::string expected;
  for (std::size_t n = 2; n < PageBridge::kMaxHeld + 2; ++n) {
    if (!expected.empty()) expected += ';';
    expected += event_script("engine-status", std::to_string(n), n + 1);
  }
  EXPECT_EQ(scripts_[0].text, answer_then(1, expected));
}

TEST_F(PageBridgeTest, ABatchOfEventsIsOneScriptPerView_InOrder_WithOnlyWhatEachViewListensTo) {
  post({{"id", 1}, {"op", "listen"}, {"event", "engine-status"}}, kView);
  post({{"id", 2}, {"op", "listen"}, {"event", "other"}}, kView);
  post({{"id", 1}, {"op", "listen"}, {"event", "other"}}, kOtherView);
  scripts_.clear();
  bridge_.emit_all({{"engine-status", R"({"n":1})"},
                    {"other", R"({"n":2})"},
                    {"nobody", R"({"n":3})"},
                    {"engine-status", R"({"n":4})"}});
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_EQ(scripts_[0].view, kView);
  EXPECT_EQ(scripts_[0].text, event_script("engine-status", R"({"n":1})", 1) + ";" +
                                  event_script("other", R"({"n":2})", 2) + ";" +
                                  event_script("engine-status", R"({"n":4})", 4));
  EXPECT_EQ(scripts_[1].view, kOtherView);
  EXPECT_EQ(scripts_[1].text, event_script("other", R"({"n":2})", 2));
}

TEST_F(PageBridgeTest, EmitFromThePageReachesListenersInEveryView) {
  post({{"id", 1}, {"op", "listen"}, {"event", "ping"}}, kOtherView);
  scripts_.clear();
  post({{"id", 9}, {"op", "emit"}, {"event", "ping"}, {"payload", {{"a", 1}}}}, kView);
  EXPECT_EQ(event_views("ping"), (std::vector<ViewId>{kOtherView}));
  EXPECT_EQ(answer(9), std::make_pair(true, std::string("null")));
}

TEST_F(PageBridgeTest, AnAnswerGoesOnlyToTheDocumentThatAsked) {
  // The document asks; the view then shows a new one (a reload), which
  // counts its ids from 1 again and asks too.
  post({{"id", 1}, {"op", "invoke"}, {"command", "google_login"}, {"doc", "old"}});
  Reply late = std::move(pending_);
  bridge_.forget(kView);
  post({{"id", 1}, {"op", "invoke"}, {"command", "engine_retry"}, {"doc", "new"}});
  late(CommandResult::success("late"));
  EXPECT_TRUE(scripts_.empty());
  EXPECT_EQ(
      log_,
      (std::vector<std::string>{"page bridge: an answer for a document that is gone was dropped"}));
  // The new document's own answer names it, for the page to check.
  pending_(CommandResult::success("mine"));
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(decode(scripts_[0].text).args,
            (std::vector<nlohmann::json>{1, true, R"("mine")", "new"}));
  // Another view's documents are its own.
  post({{"id", 2}, {"op", "invoke"}, {"command", "engine_retry"}}, kOtherView);
  bridge_.forget(kView);
  pending_(CommandResult::success());
  EXPECT_EQ(scripts_.back().view, kOtherView);
  EXPECT_EQ(scripts_.back().text, answer_script(2, true, "null"));
}

TEST(PageScripts, CarryAnyTextAsAnAsciiStringLiteralThatDecodesToTheSameText) {
  const std::string cases[] = {
      "plain",
      "\"quotes\" and \\backslashes\\ and 'single'",
      "line\nbreak\r\tand \u2028 \u2029 separators",
      "</script><script>alert(1)</script>",
      "\"); alert(1); (\"",
      "한글 텍스트와 😀",
      std::string("nul\0inside", 10),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    for (const std::string& script : {answer_script(42, false, text), event_script(text, text)}) {
      for (unsigned char c : script) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << script;
      const PageCall call = decode(script);
      EXPECT_EQ(call.args.back(), text);
    }
  }
  // Bytes that are not UTF-8 cannot reach the page as they are.
  EXPECT_EQ(decode(answer_script(1, false, "bad \xff byte")).args.back(), "bad \uFFFD byte");
}

// What the plain view of the Windows test builds waits for before it sends the
// next message: every answer to the call, whatever it carries, and nothing else.
TEST(AnswerScriptTest, AnAnswerIsKnownForItsCall_AndForNoOther) {
  struct Case {
    std::int64_t id;
    bool ok;
    std::string text;
    std::string doc;
  };
  const Case cases[] = {
      {1, true, "null", ""},
      {12, false, "엔진이 실행 중이 아닙니다.", ""},
      {0, true, R"({"a":1})", "doc-7"},
      {-3, false, "(4,true", ""},
      {9007199254740993, true, "\"12,\"", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string script = answer_script(c.id, c.ok, c.text, c.doc);
    EXPECT_TRUE(answers_call(script, c.id));
    for (std::int64_t other : {c.id + 1, c.id * 10, c.id * 10 + 2, -c.id, c.id / 10}) {
      if (other != c.id) {
        EXPECT_FALSE(answers_call(script, other)) << other;
      }
    }
    EXPECT_FALSE(answers_call(event_script("engine-status", script), c.id));
    EXPECT_FALSE(answers_call(for_app_top_frame_only(script, kOrigin), c.id));
  }
}

}  // namespace
}  // namespace tidewick::shell
