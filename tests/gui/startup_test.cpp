// Start-up, the window's close handling and the tray, on a stand-in shell
// that records what the Launcher asks of it.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/workspace.h"
#include "shell/app_builder.h"
#include "shell/tray_menu.h"
#include "shell/window_behaviour.h"

namespace tidewick::shell {
namespace {

// Writes into the list it is given, which is the shell's own, so window calls and shell calls form
// one ordered record.
class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::vector<std::string>& calls) : calls_(calls) {}
  void show() override { calls_.push_back("show"); }
  void hide() override { calls_.push_back("hide"); }
  void minimize() override { calls_.push_back("minimize"); }
  void focus() override { calls_.push_back("focus"); }

 private:
  std::vector<std::string>& calls_;
};

class NoPicker final : public engine::FolderPicker {
 public:
  // The callback is dropped without being called, so a folder pick would stay unanswered.
  void pick_folder(std::string_view, std::function<void(std::optional<std::string>)>) override {}
};

class NoBrowser final : public platform::BrowserOpener {
 public:
  // Fails without opening anything, so no test can start a real browser.
  Status open(const std::string&) override { return Error{"no browser"}; }
};

// Runs the set-up step and the handlers at once, on the calling thread.
class FakeShell final : public WindowShell {
 public:
  StateRegistry& state() override { return registry; }
  void emit(std::string_view, std::string) override {}
  void run_on_main(std::function<void()> task) override { task(); }
  void run_in_background(std::function<void()> task) override { task(); }
  // Stops nothing by itself. run() reads the code once, right after set-up; a later request is
  // only visible in the recorded calls.
  void request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    exit_code = code;
  }

  // Takes the place of the event loop: keeps the handlers for tests to call later, runs set-up
  // once and returns. The result is kStartupFailed if set-up fails, else the exit code asked for
  // during set-up, or 0 if there was none.
  int run(ShellHandlers given) override {
    calls.push_back("run");
    // Looked up before set-up runs, so a true value proves that the state was registered ahead of
    // the shell's start and not by the set-up step.
    engine_state_at_run = registry.find<engine::EngineState>() != nullptr;
    handlers = std::move(given);
    if (Status ready = handlers.setup(); !ready) return kStartupFailed;
    return exit_code.value_or(0);
  }
  Window* find_window(std::string_view label) override {
    return label == "main" ? &window : nullptr;
  }
  Status build_tray(TrayIconSettings settings) override {
    // Noted before the failure check, so a tray that cannot be built still appears in the calls.
    calls.push_back("tray");
    if (tray_fails) return Error{"no tray"};
    tray = std::move(settings);
    return ok_status();
  }
  bool tray_shown() const override { return tray_host; }
  engine::FolderPicker& folder_picker() override { return picker; }

  // Declared before the window, which holds a reference to it, so the list is built first and
  // destroyed last.
  std::vector<std::string> calls;
  RecordingWindow window{calls};
  StateRegistry registry;
  ShellHandlers handlers;
  std::optional<TrayIconSettings> tray;
  std::optional<int> exit_code;
  bool engine_state_at_run = false;
  bool tray_fails = false;
  bool tray_host = true;
  NoPicker picker;
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // The sink captures this fixture and fills its log_, so it must not stay installed beyond the
    // test.
    previous_sink_ = log::set_sink([this](std::string_view m) { log_.emplace_back(m); });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before log_ is.
  ~StartupTest() override { log::set_sink(previous_sink_); }

  FakeShell shell_;
  NoBrowser browser_;
  std::vector<std::string> log_;
  log::Sink previous_sink_;
};

// This test executable has no Engine next to it.
TEST_F(StartupTest, SetsUpTheTrayThenTheEngine_AWrongEngineIsOnlyLogged) {
  EXPECT_EQ(run_launcher(shell_, browser_), 0);
  EXPECT_TRUE(shell_.engine_state_at_run);
  // The exact match also shows that start-up neither touched the window nor asked to exit.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "tray"}));
  ASSERT_EQ(log_.size(), 1u);
  // With position 0, rfind can match only at the very start, which makes this a prefix test; the
  // rest of the message may vary.
  EXPECT_EQ(log_[0].rfind("sidecar 정의 없음: ", 0), 0u) << log_[0];

  ASSERT_TRUE(shell_.tray);
  EXPECT_EQ(shell_.tray->id, "main");
  EXPECT_EQ(shell_.tray->tooltip, "tidewick — 백그라운드 실행 중");
  EXPECT_FALSE(shell_.tray->menu_on_left_click);
  ASSERT_EQ(shell_.tray->menu.size(), 2u);
  EXPECT_EQ(shell_.tray->menu[0].id, "show");
  EXPECT_EQ(shell_.tray->menu[0].text, "런처 열기");
  EXPECT_EQ(shell_.tray->menu[1].id, "quit");
  EXPECT_EQ(shell_.tray->menu[1].text, "종료");
  EXPECT_TRUE(shell_.handlers.page.invoke && shell_.handlers.page.update &&
              shell_.handlers.page.process);
}

TEST_F(StartupTest, ATrayThatCannotBeBuiltAbandonsStartUpBeforeTheEngine) {
  shell_.tray_fails = true;
  EXPECT_EQ(run_launcher(shell_, browser_), kStartupFailed);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "tray"}));
  EXPECT_TRUE(log_.empty());  // the Engine was never looked for
}

TEST_F(StartupTest, PageCommandsReachTheDispatcher) {
  run_launcher(shell_, browser_);
  std::vector<CommandResult> answers;
  // Each invoke gets its own copy of this callback, but the copies append to the same list through
  // the reference, in the order of the answers.
  auto record = [&answers](CommandResult r) { answers.push_back(std::move(r)); };
  shell_.handlers.page.invoke("engine_retry", nlohmann::json::object(), record);
  shell_.handlers.page.invoke("Start_Engine", nlohmann::json::object(), record);
  ASSERT_EQ(answers.size(), 2u);
  // This command is known and fails for want of a running Engine, unlike the next one, whose name
  // is not found at all.
  EXPECT_EQ(answers[0].error, "엔진이 실행 중이 아닙니다.");
  EXPECT_EQ(answers[1].error, "Command Start_Engine not found");
}

TEST_F(StartupTest, TrayAndMenuActions) {
  run_launcher(shell_, browser_);
  // Refers to the settings the fake shell kept, so the rows call the very handlers that start-up
  // supplied.
  const auto& tray = *shell_.tray;
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"double click, left",
       [&] {
         // The button makes no difference to a double click: 1, 2 and 3 are each expected to show
         // the window and then focus it.
         tray.on_event({TrayEvent::Kind::kDoubleClick, 1});
       },
       {"show", "focus"}},
      {"double click, middle",
       [&] {
         tray.on_event({TrayEvent::Kind::kDoubleClick, 2});
       },
       {"show", "focus"}},
      {"double click, right",
       [&] {
         tray.on_event({TrayEvent::Kind::kDoubleClick, 3});
       },
       {"show", "focus"}},
      {"single clicks",
       [&] {
         // All three buttons share one row, so a reaction to any of them would leave a call
         // behind.
         for (unsigned button : {1u, 2u, 3u}) tray.on_event({TrayEvent::Kind::kClick, button});
       },
       {}},
      {"런처 열기", [&] { tray.on_menu("show"); }, {"show", "focus"}},
      {"unknown item", [&] { tray.on_menu("other"); }, {}},
      // No Engine runs: the quit line fails, and the Launcher exits all the same.
      {"종료", [&] { tray.on_menu("quit"); }, {"exit 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Start-up has already recorded "run" and "tray", and earlier rows add their own calls;
    // without clearing, the lists could not match.
    shell_.calls.clear();
    c.act();
    EXPECT_EQ(shell_.calls, c.calls);
  }
}

// The same handler gives both results, which shows that the tray is asked about at each close
// request and not once at start-up. Hiding the window with no icon on screen would leave nothing
// to click to bring it back.
TEST_F(StartupTest, ACloseRequestHidesTheWindow_OrMinimizesItWhenNoTrayShowsTheIcon) {
  run_launcher(shell_, browser_);
  shell_.calls.clear();
  shell_.handlers.window_event(shell_.window, WindowEvent::kCloseRequested);
  shell_.tray_host = false;
  shell_.handlers.window_event(shell_.window, WindowEvent::kCloseRequested);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"hide", "minimize"}));
}

// A facility that records when it is initialised.
class NamedFacility final : public Facility {
 public:
  NamedFacility(std::string name, std::vector<std::string>& order, bool fails = false)
      : name_(std::move(name)), order_(order), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Status init(AppHandle&) override {
    // Recorded before the outcome is chosen, so a facility that fails still shows up in the order.
    order_.push_back(name_);
    return fails_ ? Status(Error{"broken"}) : ok_status();
  }

 private:
  std::string name_;
  std::vector<std::string>& order_;
  bool fails_;
};

TEST_F(StartupTest, BuilderInitialisesFacilitiesInRegistrationOrderBeforeTheShellRuns) {
  std::vector<std::string> order;
  AppBuilder builder(shell_);
  builder.facility(std::make_unique<NamedFacility>("self-update", order))
      .facility(std::make_unique<NamedFacility>("process", order))
      .facility(std::make_unique<NamedFacility>("child-process", order))
      .setup([&] {
        order.push_back("setup");
        return ok_status();
      });
  EXPECT_EQ(builder.run(), 0);
  // The fake shell calls set-up from within run(), so "setup" in last place means that the three
  // facilities were done before it.
  EXPECT_EQ(order, (std::vector<std::string>{"self-update", "process", "child-process", "setup"}));
}

TEST_F(StartupTest, AFacilityThatFailsAbandonsStartUpBeforeAnyWindow) {
  std::vector<std::string> order;
  AppBuilder builder(shell_);
  builder.facility(std::make_unique<NamedFacility>("self-update", order, true))
      .facility(std::make_unique<NamedFacility>("process", order));
  EXPECT_EQ(builder.run(), kStartupFailed);
  // The first failure ends the sequence: "process" is registered but never initialised. The empty
  // call list below shows that the shell's run() was not reached, and the log line puts the
  // facility's name before its error.
  EXPECT_EQ(order, (std::vector<std::string>{"self-update"}));
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"self-update: broken"}));
}

TEST_F(StartupTest, TheRegistryRefusesASecondValueOfOneType) {
  AppBuilder builder(shell_);
  // Kept outside EXPECT_THROW, so that an exception from this first registration fails the test
  // instead of satisfying it.
  builder.manage<engine::EngineState>();
  EXPECT_THROW(builder.manage<engine::EngineState>(), std::logic_error);
}

}  // namespace
}  // namespace tidewick::shell
