// The page's commands through the dispatcher, against the scripted Engine.
#include "shell/command_dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "engine/engine_link.h"
#include "support/test_app.h"

namespace tidewick::shell {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

// Answers every pick with the folder it was given, or with a cancel.
class FakePicker final : public platform::FolderPicker {
 public:
  // An empty optional stands for a cancel, which is how `cancel_` in the fixture is built.
  explicit FakePicker(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  void pick_folder(std::string_view title,
                   std::function<void(std::optional<std::string>)> done) override {
    titles.emplace_back(title);
    // Runs `done` before `pick_folder` returns, on the calling thread. The answer is passed as a
    // copy, so one picker can serve several commands in a row.
    done(answer_);
  }
  std::vector<std::string> titles;

 private:
  std::optional<std::string> answer_;
};

// Runs commands on the app's main thread while the test thread waits for the answer, then reads
// back what the Engine received from a file in a temporary folder. The Engine is optional, so a
// test has to call `start` before it expects any recorded line.
class Dispatch : public ::testing::Test {
 protected:
  // Starts the recording Engine unless `with_engine` is false.
  void start(bool with_engine = true) {
    if (with_engine) engine::spawn_engine_at(app_, engine_, TIDEWICK_SCRIPTED_ENGINE);
  }

  CommandResult call(std::string_view name, const json& args = json::object(),
                     CommandServices services = {}) {
    // Must happen before `services` is moved into the dispatcher below. A test that names no
    // picker gets one that cancels at once.
    if (!services.folder_picker) services.folder_picker = &cancel_;
    std::promise<CommandResult> answer;
    app_.on_main([&] {
      // Lives until the answer came; asynchronous commands answer later.
      dispatcher_ = std::make_unique<CommandDispatcher>(app_, engine_, std::move(services));
      // The callback holds `answer` by reference, which works because this function does not
      // return before the promise is fulfilled.
      dispatcher_->dispatch(name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
      return 0;
    });
    // Blocks the test thread until the command answers. A command that never answers hangs the
    // test here instead of failing it.
    return answer.get_future().get();
  }

  // Reads the whole record each time, so the text covers every command since `start`, not just the
  // last one.
  std::string received() { return read_file(dir_.file("stdin")); }

  TempDir dir_;
  ScopedEnv mode_{"SCRIPTED_ENGINE_MODE", "record"};
  // Uses `dir_`, so it has to be declared after it. Both variables are set before `start` can
  // launch the Engine.
  ScopedEnv record_{"SCRIPTED_ENGINE_RECORD", dir_.file("stdin")};
  FakePicker cancel_{std::nullopt};
  TestApp app_;
  engine::EngineState engine_;  // after the app: the Engine's reader emits into it
  // Replaced by each `call`, and declared last so that it is destroyed before the Engine state and
  // the app it was built with.
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

// The rows fix the order of the checks: with `jwt` 5 and `email` 6, the error names `jwt`. A null
// `jwt` counts as missing, while a null or absent `email` or `name` is sent as null. Keys the
// command does not know, such as `orgId`, are dropped, and command names match by exact case.
TEST_F(Dispatch, ArgumentsAndNamesTable) {
  start();
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> error;  // nothing: success with null
    std::string line;                  // what the Engine receives
  } cases[] = {
      {"start_engine", json::object(),
       "invalid args `jwt` for command `start_engine`: command start_engine missing required key "
       "jwt",
       ""},
      {"start_engine",
       {{"jwt", nullptr}},
       "invalid args `jwt` for command `start_engine`: command start_engine missing required key "
       "jwt",
       ""},
      {"start_engine",
       {{"jwt", 5}, {"email", 6}},
       "invalid args `jwt` for command `start_engine`: invalid type: number, expected a string",
       ""},
      {"start_engine",
       {{"jwt", "t"}, {"email", true}},
       "invalid args `email` for command `start_engine`: invalid type: boolean, expected a string",
       ""},
      {"start_engine",
       {{"jwt", "t"}, {"name", json::array()}},
       "invalid args `name` for command `start_engine`: invalid type: array, expected a string",
       ""},
      {"start_engine",
       {{"jwt", "t"}},
       std::nullopt,
       "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"t\",\"name\":null}\n"},
      {"start_engine",
       {{"jwt", ""}, {"email", nullptr}, {"name", "홍길동"}, {"orgId", "ignored"}},
       std::nullopt,
       "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"\",\"name\":\"홍길동\"}\n"},
      {"engine_retry", {{"unused", 1}}, std::nullopt, "{\"cmd\":\"retry\"}\n"},
      {"engine_logout", json::object(), std::nullopt, "{\"cmd\":\"logout\"}\n"},
      {"Start_Engine", {{"jwt", "t"}}, "Command Start_Engine not found", ""},
      {"quit", json::object(), "Command quit not found", ""},
      {"", json::object(), "Command  not found", ""},
  };
  for (const auto& c : cases) {
    // All rows share one Engine and one growing record, so each row compares only what was added
    // after this point.
    const std::string before = received();
    const CommandResult r = call(c.name, c.args);
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.name << " " << c.args;
      EXPECT_EQ(r.error, *c.error) << c.name << " " << c.args;
    } else {
      EXPECT_TRUE(r.ok) << c.name << " " << c.args << ": " << r.error;
      EXPECT_EQ(r.value, nullptr);
    }
    // The Engine is another process and records a line some time after the command has answered.
    // For `engine_retry` the record has to grow by 16 bytes, newline included, before the
    // comparison is made.
    if (!c.line.empty()) {
      ASSERT_TRUE(eventually([&] { return received().size() == before.size() + c.line.size(); }))
          << c.name;
    }
    EXPECT_EQ(received().substr(before.size()), c.line) << c.name << " " << c.args;
  }
}

TEST_F(Dispatch, WithoutAnEngineEngineCommandsFailAndPickingStillAsks) {
  start(/*with_engine=*/false);
  for (const char* name : {"engine_retry", "engine_logout"}) {
    EXPECT_EQ(call(name).error, "엔진이 실행 중이 아닙니다.") << name;
  }
  // A valid `jwt` gets past the argument check, so the error that comes back is the one about the
  // Engine.
  EXPECT_EQ(call("start_engine", {{"jwt", "t"}}).error, "엔진이 실행 중이 아닙니다.");

  FakePicker picks("/home/me/db");
  EXPECT_EQ(call("change_workspace", json::object(), {{}, &picks}).error,
            "엔진이 실행 중이 아닙니다.");
  // One title proves the folder was asked for exactly once, and before the missing Engine was
  // reported.
  EXPECT_EQ(picks.titles, std::vector<std::string>{"작업 폴더(tidewick 루트) 선택"});
  // A cancel is no failure, Engine or not.
  const CommandResult cancelled = call("change_workspace");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
}

TEST_F(Dispatch, ChangeWorkspaceSendsTheChosenFolderAsText) {
  start();
  // Comes first so that a line sent by mistake would stand ahead of the two expected ones and
  // break the final comparison.
  const CommandResult cancelled = call("change_workspace");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);

  FakePicker hangul("/home/me/작업 폴더");
  EXPECT_EQ(call("change_workspace", json::object(), {{}, &hangul}).value, "/home/me/작업 폴더");
  // A file name that is not valid UTF-8 reaches the Engine with U+FFFD in its place.
  FakePicker latin1("/home/me/caf\xE9");
  // The lone byte E9 is not complete UTF-8, so the answer carries the replacement character too,
  // the same text the Engine gets.
  EXPECT_EQ(call("change_workspace", json::object(), {{}, &latin1}).value, "/home/me/caf\uFFFD");

  const std::string expected =
      "{\"cmd\":\"setRoot\",\"path\":\"/home/me/작업 폴더\"}\n"
      "{\"cmd\":\"setRoot\",\"path\":\"/home/me/caf\uFFFD\"}\n";
  // Waits for at least the expected length, so surplus output ends the wait and then shows up in
  // the comparison.
  ASSERT_TRUE(eventually([&] { return received().size() >= expected.size(); }));
  EXPECT_EQ(received(), expected);  // the cancel sent nothing
}

TEST_F(Dispatch, SignInRunsOffTheMainThreadAndAnswersOnIt) {
  start();
  // Holds the sign-in open until the test has seen another command answered.
  std::latch release(1);
  std::thread::id ran_on, answered_on;
  const auto main_id = app_.on_main([] { return std::this_thread::get_id(); });
  CommandServices services;
  services.google_login = [&] {
    ran_on = std::this_thread::get_id();
    release.wait();  // a sign-in waiting for the browser
    return CommandResult::success({{"email", "e"}, {"jwt", "j"}, {"name", "n"}, {"orgId", "o"}});
  };
  services.folder_picker = &cancel_;

  // Written out instead of using `call`, which would block here until the sign-in answers, and the
  // sign-in cannot answer before the latch opens below.
  std::promise<CommandResult> answer;
  app_.on_main([&] {
    dispatcher_ = std::make_unique<CommandDispatcher>(app_, engine_, std::move(services));
    dispatcher_->dispatch("google_login", json::object(), [&](CommandResult r) {
      answered_on = std::this_thread::get_id();
      answer.set_value(std::move(r));
    });
    return 0;
  });
  // While the sign-in waits, the main thread still serves other commands.
  std::promise<CommandResult> retry;
  // Reuses the same dispatcher, because building a new one would destroy the one whose sign-in is
  // still pending.
  app_.on_main([&] {
    dispatcher_->dispatch("engine_retry", json::object(),
                          [&](CommandResult r) { retry.set_value(r); });
    return 0;
  });
  // Has to come before the latch opens; otherwise it would not show that the main thread stayed
  // free.
  EXPECT_TRUE(retry.get_future().get().ok);

  release.count_down();
  // Both thread ids are written before the promise is fulfilled, so they can be read without a
  // lock once this returns.
  const CommandResult r = answer.get_future().get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value["jwt"], "j");
  EXPECT_NE(ran_on, main_id);
  EXPECT_EQ(answered_on, main_id);
}

}  // namespace
}  // namespace tidewick::shell
