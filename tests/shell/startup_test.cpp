// Start-up, the window's close handling and the tray, on a stand-in shell
// that records what the Launcher asks of it.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/page_source.h"
#include "runtime/main_thread.h"
#include "shell/quit.h"
#include "shell/start_proof.h"
#include "shell/window_behaviour.h"
#include "support/held_picker.h"
#include "support/test_app.h"

namespace tidewick::shell {
namespace {

using platform::MenuItem;
using platform::TrayEvent;
using platform::TrayIconSettings;
using platform::ViewId;
using platform::Window;
using platform::WindowEvent;

// Writes into the list of the shell that owns it, so that window calls and shell calls are kept in
// one common order.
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

class NoBrowser final : public platform::BrowserOpener {
 public:
  platform::OpenResult open(const std::string&) override { return Error{"no browser"}; }
};

// The window shell's steps on no system: the event loop is `while_running`,
// run on the calling thread, which is also the main thread; the shell itself
// does the rest.
class FakeShell final : public WindowShell {
 public:
  FakeShell() : WindowShell([](std::function<void()> task) { task(); }) {}

  // The system's timer goes off; the window's close button is pressed.
  void timer_due() { timer_fired(); }
  void close() { window_event(window, WindowEvent::kCloseRequested); }
  platform::PageHost& page_host() const { return page(); }

  std::vector<std::string> calls;
  RecordingWindow window{calls};
  std::vector<std::string> scripts;
  std::optional<TrayIconSettings> tray;
  std::function<void()> while_running;
  bool tray_fails = false;
  bool tray_host = true;
  bool restore_fails = false;
  std::optional<std::string> address = std::string(config::kPageStartUrl);  // of every view
  testing::HeldPicker picker_;

 private:
  bool start_system() override { return true; }
  Status open_window() override {
    calls.push_back("run");
    return ok_status();
  }
  void show_window() override {}
  void run_loop() override {
    if (while_running) while_running();
  }
  void quit_loop() override { calls.push_back("quit"); }
  void stop_system() override {}
  Window* main_window() override { return &window; }
  Status make_tray(TrayIconSettings settings) override {
    calls.push_back("tray");
    if (tray_fails) return Error{"no tray"};
    tray = std::move(settings);
    return ok_status();
  }
  bool tray_visible() const override { return tray_host; }
  platform::FolderPicker& picker() override { return picker_; }
  std::optional<std::string> page_address(ViewId) const override { return address; }
  void run_in_page(ViewId, const std::string& script) override { scripts.push_back(script); }
  bool arm_timer(std::chrono::milliseconds delay) override {
    calls.push_back("timer " + std::to_string(delay.count()) + " ms");
    return true;
  }
  void disarm_timer() override { calls.push_back("cancel timer"); }
  void release_view() override { calls.push_back("release page"); }
  Status restore_view() override {
    calls.push_back("restore page");
    if (restore_fails) return Error{"no view"};
    return ok_status();
  }
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    runtime::bind_main_thread();
    previous_sink_ = log::set_sink([this](const log::Record& r) {
      if (r.level == log::Level::kError) log_.emplace_back(r.message);
    });
  }
  ~StartupTest() override { log::set_sink(previous_sink_); }

  // Every tray and menu action, while the Launcher runs.
  void act_on_tray();

  FakeShell shell_;
  NoBrowser browser_;
  std::vector<std::string> log_;
  log::Sink previous_sink_;
};

// This test executable has no Engine next to it.
TEST_F(StartupTest, SetsUpTheTrayThenTheEngine_AWrongEngineIsOnlyLogged) {
  EXPECT_EQ(run_launcher(shell_, browser_), 0);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "tray"}));
  ASSERT_EQ(log_.size(), 1u);
  // rfind with position 0 looks only at the start of the line, so this is a prefix test; the text
  // after the prefix appears only in the failure message.
  EXPECT_EQ(log_[0].rfind("sidecar 정의 없음: ", 0), 0u) << log_[0];

  // The ASSERTs here and on the menu's size stop the test before an empty optional or a missing
  // menu item is read.
  ASSERT_TRUE(shell_.tray);
  EXPECT_EQ(shell_.tray->id, "main");
  EXPECT_EQ(shell_.tray->tooltip, "tidewick — 백그라운드 실행 중");
  ASSERT_EQ(shell_.tray->menu.size(), 2u);
  EXPECT_EQ(shell_.tray->menu[0].id, "show");
  EXPECT_EQ(shell_.tray->menu[0].text, "런처 열기");
  EXPECT_EQ(shell_.tray->menu[1].id, "quit");
  EXPECT_EQ(shell_.tray->menu[1].text, "종료");
}

TEST_F(StartupTest, ATrayThatCannotBeBuiltAbandonsStartUpBeforeTheEngine) {
  shell_.tray_fails = true;
  EXPECT_EQ(run_launcher(shell_, browser_), kStartupFailed);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "tray"}));
  // The Engine was never looked for.
  EXPECT_EQ(log_, std::vector<std::string>{"start-up abandoned: no tray"});
}

TEST_F(StartupTest, ThePageReachesTheDispatcherAndOnlyFromTheAppsOwnPages) {
  shell_.while_running = [&] {
    platform::PageHost& page = shell_.page_host();
    const std::string own = std::string(config::kPageStartUrl);
    page.receive(1, own, R"({"id":1,"op":"invoke","command":"engine_retry"})");
    page.receive(1, own, R"({"id":2,"op":"invoke","command":"Start_Engine"})");
    page.receive(1, "https://elsewhere.example/", R"({"id":3,"op":"invoke","command":"x"})");
  };
  run_launcher(shell_, browser_);
  ASSERT_EQ(shell_.scripts.size(), 2u);
  EXPECT_NE(shell_.scripts[0].find("(1,false,\"\\uc5d4\\uc9c4\\uc774 "), std::string::npos)
      << shell_.scripts[0];
  EXPECT_NE(shell_.scripts[1].find("(2,false,\"Command Start_Engine not found\")"),
            std::string::npos)
      << shell_.scripts[1];
}

// Whatever the system, a script goes only to a view that shows one of the
// application's own pages.
TEST_F(StartupTest, ScriptsReachOnlyTheAppsOwnPages) {
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::size_t scripts;
  };
  const Case cases[] = {
      {"the start page", std::string(config::kPageStartUrl), 1},
      {"a page of elsewhere", "https://elsewhere.example/", 0},
      {"no document, or not a view of the shell's", std::nullopt, 0},
  };
  shell_.while_running = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      shell_.scripts.clear();
      shell_.address = c.address;
      shell_.run_script(1, "__launcher_event__()");
      EXPECT_EQ(shell_.scripts.size(), c.scripts);
    }
  };
  run_launcher(shell_, browser_);
}

TEST_F(StartupTest, APageViewThatCannotBeMadeAgainEndsTheLauncherAsAStartUpFailure) {
  shell_.restore_fails = true;
  shell_.while_running = [&] {
    shell_.calls.clear();
    shell_.restore_page();
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"restore page", "quit"}));
  };
  EXPECT_EQ(run_launcher(shell_, browser_), kStartupFailed);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(), "the page cannot be made again: no view");
}

// The channel to the watcher of a new release's first start; what it was
// sent outlives it.
struct SentLines {
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};
class RecordingReport final : public platform::TrialReport {
 public:
  explicit RecordingReport(std::shared_ptr<SentLines> sent) : sent_(std::move(sent)) {}
  void send(std::string_view line) override {
    std::lock_guard lock(sent_->mutex);
    sent_->lines.emplace_back(line);
  }

 private:
  std::shared_ptr<SentLines> sent_;
};

// The first start of a new release tells its watcher once that the page
// talks from the window (not a page of elsewhere), and when its Engine
// started and ended, with the exit code.
TEST_F(StartupTest, ANewReleasesFirstStartTellsItsWatcherWhatItShowed) {
  auto sent = std::make_shared<SentLines>();
  shell_.while_running = [&] {
    platform::PageHost& page = shell_.page_host();
    page.receive(1, "https://elsewhere.example/", R"({"id":1,"op":"invoke","command":"x"})");
    EXPECT_TRUE(sent->get().empty()) << "a page of elsewhere shows nothing of the Launcher";
    const std::string own = std::string(config::kPageStartUrl);
    page.receive(1, own, R"({"id":2,"op":"invoke","command":"engine_retry"})");
    page.receive(1, own, R"({"id":3,"op":"invoke","command":"engine_retry"})");
  };
  run_launcher(shell_, browser_, std::make_unique<RecordingReport>(sent));
  EXPECT_EQ(sent->get(), std::vector<std::string>{"shown"}) << "no Engine beside the tests";

  testing::ScopedEnv mode("SCRIPTED_ENGINE_MODE", "exit");
  auto engine_sent = std::make_shared<SentLines>();
  StartProof proof(std::make_unique<RecordingReport>(engine_sent));
  engine::EngineState engine;
  engine::spawn_engine_at(shell_, engine, TIDEWICK_SCRIPTED_ENGINE, proof.engine_watch());
  ASSERT_TRUE(testing::eventually([&] { return engine_sent->get().size() == 2; }));
  EXPECT_EQ(engine_sent->get(), (std::vector<std::string>{"engine-started", "engine-ended 3"}));
}

TEST_F(StartupTest, TrayAndMenuActions) {
  // The actions run while run_launcher has not yet returned, so whatever the tray callbacks refer
  // to in it still exists.
  shell_.while_running = [&] { act_on_tray(); };
  run_launcher(shell_, browser_);
}

void StartupTest::act_on_tray() {
  const auto& tray = *shell_.tray;
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"double click", [&] { tray.on_event({TrayEvent::Kind::kDoubleClick}); }, {"show", "focus"}},
      {"single click", [&] { tray.on_event({TrayEvent::Kind::kClick}); }, {}},
      {"런처 열기", [&] { tray.on_menu("show"); }, {"show", "focus"}},
      {"unknown item", [&] { tray.on_menu("other"); }, {}},
      // No Engine runs: the quit line fails, and the Launcher exits all the same.
      {"종료", [&] { tray.on_menu("quit"); }, {"quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.calls.clear();
    c.act();
    EXPECT_EQ(shell_.calls, c.calls);
  }
}

TEST_F(StartupTest, ACloseRequestHidesTheWindow_OrMinimizesItWhenNoTrayShowsTheIcon) {
  shell_.while_running = [&] {
    shell_.calls.clear();
    shell_.close();
    shell_.tray_host = false;
    shell_.close();
  };
  run_launcher(shell_, browser_);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"hide", "timer 120000 ms", "minimize"}));
}

TEST_F(StartupTest, QuitSendsExactlyOneQuitLineBeforeTheExit) {
  testing::TempDir dir;
  testing::ScopedEnv mode("SCRIPTED_ENGINE_MODE", "record");
  testing::ScopedEnv record("SCRIPTED_ENGINE_RECORD", dir.file("stdin"));
  engine::EngineState engine;
  engine::spawn_engine_at(shell_, engine, TIDEWICK_SCRIPTED_ENGINE);

  Quit quit(shell_, engine);
  shell_.while_running = [&] {
    quit.now();
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "quit"}));
    // "종료" again, or the session's end, before the loop has ended: the
    // quit under way is the one quit, and the Engine hears it once.
    quit.now();
    quit.at_session_end("the session ends");
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"run", "quit"}));
  };
  EXPECT_EQ(shell_.run({}), 0);
  ASSERT_TRUE(testing::eventually([&] { return !testing::read_file(dir.file("stdin")).empty(); }));
  EXPECT_EQ(testing::read_file(dir.file("stdin")), "{\"cmd\":\"quit\"}\n");
}

TEST_F(StartupTest, AHiddenWindowsPageIsLetGoAfterTheDelay_AndMadeAgainBeforeTheWindowShows) {
  shell_.while_running = [&] {
    const auto& tray = *shell_.tray;
    const auto close = [&] { shell_.close(); };
    struct Step {
      const char* what;
      std::function<void()> act;
      std::vector<std::string> calls;
    };
    const Step steps[] = {
        {"hidden", close, {"hide", "timer 120000 ms"}},
        // Shown before the delay is over: the page stays as it is.
        {"shown soon", [&] { tray.on_menu("show"); }, {"cancel timer", "show", "focus"}},
        {"hidden again", close, {"hide", "timer 120000 ms"}},
        {"the delay is over", [&] { shell_.timer_due(); }, {"release page"}},
        // Nothing runs while it stays hidden; a second close changes nothing.
        {"closed while let go", close, {"hide"}},
        {"shown",
         [&] { tray.on_event({TrayEvent::Kind::kDoubleClick}); },
         {"restore page", "show", "focus"}},
        {"shown again", [&] { tray.on_menu("show"); }, {"show", "focus"}},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      shell_.calls.clear();
      step.act();
      EXPECT_EQ(shell_.calls, step.calls);
    }
  };
  run_launcher(shell_, browser_);
}

TEST_F(StartupTest, NothingIsLetGoWhileACallWaitsForItsAnswer_TheDelayStartsAgainAfterIt) {
  shell_.while_running = [&] {
    platform::PageHost& page = shell_.page_host();
    const std::string own = std::string(config::kPageStartUrl);
    // The folder picker stays open: the call waits.
    page.receive(1, own, R"({"id":1,"op":"invoke","command":"change_workspace"})");
    ASSERT_TRUE(shell_.picker_.pending);
    shell_.close();
    shell_.calls.clear();
    shell_.timer_due();
    EXPECT_TRUE(shell_.calls.empty());
    // The answer reaches the page, which may act on it: a whole delay again.
    shell_.picker_.pending(std::nullopt);
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"timer 120000 ms"}));
    ASSERT_EQ(shell_.scripts.size(), 1u);
    EXPECT_NE(shell_.scripts[0].find("__launcher_answer__(1,"), std::string::npos);
    shell_.timer_due();
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"timer 120000 ms", "release page"}));
  };
  run_launcher(shell_, browser_);
}

}  // namespace
}  // namespace tidewick::shell
