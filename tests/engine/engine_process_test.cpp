// The Engine link against real processes: the scripted test Engine and the demo Engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "engine/engine_commands.h"
#include "engine/engine_link.h"
#include "ports/child_process.h"
#ifdef _WIN32
#include "platform/windows/current_user_only.h"
#include "platform/windows/text.h"
#endif
#include "support/test_app.h"
#include "support/test_system.h"

namespace tidewick::engine {
namespace {

using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects diagnostic log messages for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() {
    previous_ = log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      if (r.level == log::Level::kError) messages_.emplace_back(r.message);
    });
  }
  ~LogCapture() { log::set_sink(previous_); }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  log::Sink previous_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A TestApp with a scripted Engine in the given mode already started.
struct ScriptedEngine {
  explicit ScriptedEngine(const std::string& mode,
                          std::vector<std::pair<const char*, std::string>> env = {})
      : mode_env("SCRIPTED_ENGINE_MODE", mode),
        record_env("SCRIPTED_ENGINE_RECORD", dir.file("stdin")) {
    for (auto& [name, value] : env) extra.push_back(std::make_unique<ScopedEnv>(name, value));
    spawn_engine_at(app, engine, TIDEWICK_SCRIPTED_ENGINE);
  }
  std::string received() const { return read_file(dir.file("stdin")); }

  TempDir dir;
  ScopedEnv mode_env;
  ScopedEnv record_env;
  std::vector<std::unique_ptr<ScopedEnv>> extra;
  TestApp app;
  EngineState engine;  // after the app: the Engine's reader emits into it
  EngineState* state = &engine;
};

TEST(EngineProcess, MissingEngineIsLoggedAndEveryCommandSaysNotRunning) {
  LogCapture log;
  TestApp app;
  EngineState state;
  spawn_engine(app, state);  // no tidewick-desk next to the test executable
  spawn_engine_at(app, state, "/nonexistent/tidewick-desk");

  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("sidecar 정의 없음: ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("tidewick-desk"), std::string::npos);
  EXPECT_EQ(messages[1], "엔진 sidecar 기동 실패: " + testing::missing_program_text());

  for (const auto& status : {send_to_engine(state, session_command("t", {}, {})),
                             send_to_engine(state, bare_command("retry")),
                             send_to_engine(state, bare_command("logout"))}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "엔진이 실행 중이 아닙니다.");
  }
}

// The send after the Engine's input is seen closed is the first to fail, with
// the system's text for the broken pipe, instead of being queued (or ending the
// Launcher with SIGPIPE), and so do later ones.
void expect_sends_fail_as_closed(EngineState& state) {
  const Status first = send_to_engine(state, bare_command("retry"));
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(testing::is_closed_pipe_text(first.error())) << first.error();
  const Status again = send_to_engine(state, bare_command("logout"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(testing::is_closed_pipe_text(again.error())) << again.error();
}

TEST(EngineProcess, DeadEngineFailsWithTheWriteErrorAndTheLauncherLives) {
  ScopedEnv mode("SCRIPTED_ENGINE_MODE", "exit");
  std::promise<int> ended;
  platform::SpawnRequest request{.program = TIDEWICK_SCRIPTED_ENGINE, .args = {}, .events = {}};
  request.events.terminated = [&ended](int code) { ended.set_value(code); };
  auto child = platform::spawn_child(std::move(request));
  ASSERT_TRUE(child) << child.error();
  auto exit_code = ended.get_future();
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(exit_code.get(), 3);
  EngineState state;
  state.store(std::move(*child));
  expect_sends_fail_as_closed(state);
}

TEST(EngineProcess, LiveEngineThatClosedItsInputFailsLikeADeadOne) {
  if (!testing::pipe_shows_a_live_reader_closing()) {
    GTEST_SKIP() << "this system's pipes do not show that a running reader closed its end";
  }
  ScriptedEngine engine("close");
  ASSERT_TRUE(eventually([&] { return engine.received() == "closed"; }));
  expect_sends_fail_as_closed(*engine.state);
}

TEST(EngineProcess, CommandLinesReachTheEngineExactly) {
  ScriptedEngine engine("record");
  ASSERT_TRUE(send_to_engine(*engine.state, session_command("tok", {}, {})).ok());
  ASSERT_TRUE(send_to_engine(*engine.state, session_command("", "me@example.com", "홍길동")).ok());
  ASSERT_TRUE(send_to_engine(*engine.state, set_root_command("C:\\Users\\한글\\db")).ok());
  ASSERT_TRUE(send_to_engine(*engine.state, bare_command("retry")).ok());
  ASSERT_TRUE(send_to_engine(*engine.state, bare_command("logout")).ok());

  const std::string expected =
      "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"tok\",\"name\":null}\n"
      "{\"cmd\":\"session\",\"email\":\"me@example.com\",\"jwt\":\"\",\"name\":\"홍길동\"}\n"
      "{\"cmd\":\"setRoot\",\"path\":\"C:\\\\Users\\\\한글\\\\db\"}\n"
      "{\"cmd\":\"retry\"}\n"
      "{\"cmd\":\"logout\"}\n";
  ASSERT_TRUE(eventually([&] { return engine.received().size() >= expected.size(); }));
  EXPECT_EQ(engine.received(), expected);
}

TEST(EngineProcess, EngineInheritsOnlyItsThreeStreams) {
  // Something of the Launcher's that a started program could inherit: a
  // descriptor opened without close-on-exec, an inheritable handle.
  const testing::InheritableProbe probe;
  ScriptedEngine engine("fds");
  ASSERT_TRUE(eventually([&] { return !engine.received().empty(); }));
  EXPECT_EQ(engine.received(), "none");
}

#ifdef _WIN32
// The Engine's pipes admit the user the Launcher runs as, and no one else:
// one entry in a protected access list.
TEST(EngineProcess, EnginePipesAdmitTheCurrentUserOnly) {
  const auto sid = platform::current_user_sid();
  ASSERT_TRUE(sid) << sid.error();
  ScriptedEngine engine("access");
  ASSERT_TRUE(eventually([&] { return !engine.received().empty(); }));
  const std::string sddl = engine.received();
  EXPECT_EQ(sddl.rfind("D:P(A;;", 0), 0u) << sddl;
  EXPECT_EQ(std::count(sddl.begin(), sddl.end(), '('), 1) << sddl;
  EXPECT_TRUE(sddl.ends_with(";;;" + platform::narrow(*sid) + ")")) << sddl;
}
#endif

TEST(EngineProcess, ConcurrentSendersWriteWholeLinesInTheirOwnOrder) {
  ScriptedEngine engine("record");
  constexpr int kPerThread = 400;
  auto sender = [&](const std::string& who) {
    for (int i = 0; i < kPerThread; ++i) {
      // Long enough that a torn write would show.
      ASSERT_TRUE(send_to_engine(*engine.state, session_command(who + std::string(300, 'x'), who,
                                                                std::to_string(i)))
                      .ok());
    }
  };
  std::thread a(sender, "a"), b(sender, "b");
  a.join();
  b.join();

  ASSERT_TRUE(eventually([&] { return lines_of(engine.received()).size() == 2 * kPerThread; }));
  std::map<std::string, int> next{{"a", 0}, {"b", 0}};
  for (const auto& line : lines_of(engine.received())) {
    const auto command = nlohmann::json::parse(line);  // throws on a torn line
    auto& expected = next[command["email"].get<std::string>()];
    EXPECT_EQ(command["name"], std::to_string(expected++));
  }
  EXPECT_EQ(next["a"], kPerThread);
  EXPECT_EQ(next["b"], kPerThread);
}

TEST(EngineProcess, SlowReaderNeverHoldsTheSenderAndGetsEveryLineWhole) {
  // The Engine reads nothing until the test says so; far more than a pipe
  // holds is sent meanwhile. Every send returns, and the lines then arrive
  // whole and in order.
  TempDir gate;
  ScriptedEngine engine("record", {{"SCRIPTED_ENGINE_WAIT_FOR", gate.file("go")}});
  constexpr int kLines = 400;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(send_to_engine(*engine.state,
                               session_command(std::string(1000, 'j'), {}, std::to_string(i)))
                    .ok());
  }
  EXPECT_EQ(engine.received(), "");  // nothing read yet: the sends did not wait for the reader
  std::ofstream(gate.file("go")) << "go";

  ASSERT_TRUE(eventually([&] { return lines_of(engine.received()).size() == kLines; }));
  int i = 0;
  for (const auto& line : lines_of(engine.received())) {
    EXPECT_EQ(nlohmann::json::parse(line)["name"], std::to_string(i++));
  }
}

TEST(EngineProcess, FlushedLinesReachTheEngineThoughTheLinkEndsAtOnce) {
  // The session's end: the Launcher may be ended right after its last line.
  // Lines still queued behind the writer are lost with it; flushed ones sit
  // in the pipe and arrive.
  TempDir gate;
  ScriptedEngine engine("record", {{"SCRIPTED_ENGINE_WAIT_FOR", gate.file("go")}});
  constexpr int kLines = 400;  // far more than a pipe holds
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(send_to_engine(*engine.state,
                               session_command(std::string(1000, 'j'), {}, std::to_string(i)))
                    .ok());
  }
  EXPECT_FALSE(flush_to_engine(*engine.state, std::chrono::milliseconds(200)))
      << "an Engine that reads nothing cannot have taken it all";
  std::ofstream(gate.file("go")) << "go";
  ASSERT_TRUE(flush_to_engine(*engine.state, std::chrono::seconds(20)));
  ASSERT_TRUE(send_to_engine(*engine.state, bare_command("quit")).ok());
  ASSERT_TRUE(flush_to_engine(*engine.state, std::chrono::seconds(20)));
  engine.engine.store(nullptr);  // the link and its writer are gone

  ASSERT_TRUE(eventually([&] { return lines_of(engine.received()).size() == kLines + 1; }));
  EXPECT_EQ(lines_of(engine.received()).back(), R"({"cmd":"quit"})");

  EngineState none;
  EXPECT_FALSE(flush_to_engine(none, std::chrono::milliseconds(0)));
}

TEST(EngineProcess, AnEngineKilledWithLinesStillQueuedFailsTheNextSends) {
  TempDir control;
  ScriptedEngine engine("record", {{"SCRIPTED_ENGINE_WAIT_FOR", control.file("go")},
                                   {"SCRIPTED_ENGINE_PID_FILE", control.file("pid")}});
  ASSERT_TRUE(eventually([&] { return !read_file(control.file("pid")).empty(); }));
  // Far more than the pipe holds: most of it waits behind the background writer.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(
        send_to_engine(*engine.state, session_command(std::string(1000, 'j'), {}, {})).ok());
  }
  testing::kill_process(std::stol(read_file(control.file("pid"))));

  Status last = ok_status();
  ASSERT_TRUE(eventually([&] {
    last = send_to_engine(*engine.state, bare_command("retry"));
    return !last.ok();
  }));
  EXPECT_TRUE(testing::is_closed_pipe_text(last.error())) << last.error();
}

TEST(EngineProcess, EngineThatNeverReadsIsReportedNotWaitedFor) {
  ScriptedEngine engine("stall");
  Status status = ok_status();
  int sent = 0;
  while (status.ok() && sent < 10000) {
    status = send_to_engine(*engine.state, session_command(std::string(1000, 'j'), {}, {}));
    ++sent;
  }
  ASSERT_FALSE(status.ok()) << "still accepted after " << sent << " lines";
  EXPECT_EQ(status.error(), "엔진이 명령을 읽지 않습니다.");
}

TEST(EngineProcess, StatusLinesAcrossChunksBecomeEventsInOrder) {
  TempDir out;
  // NUL bytes separate the chunks the Engine writes, with a pause between them.
  std::string script;
  script += "{\"evt\":\"status\",\"n\":1}\r\n{\"evt\":\"st";
  script += '\0';
  script += "atus\",\"n\":2}\nnot json\n";
  script += '\0';
  script += "  {\"evt\":\"status\",\"n\":3}  ";
  { std::ofstream(out.file("script"), std::ios::binary) << script; }
  ScriptedEngine engine("emit", {{"SCRIPTED_ENGINE_OUTPUT", out.file("script")}});
  const auto events = engine.app.wait_for_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "engine-status");
  EXPECT_EQ(events[0].payload, "{\"evt\":\"status\",\"n\":1}");
  EXPECT_EQ(events[1].payload, "{\"evt\":\"status\",\"n\":2}");
  EXPECT_EQ(events[2].payload, "{\"evt\":\"status\",\"n\":3}");
}

TEST(EngineProcess, EndlessLineIsDroppedAndLaterLinesStillArrive) {
  // 100 MB without a line feed: the reader holds at most one line's bound,
  // and the main thread keeps answering all along.
  const std::uint64_t memory_before = testing::peak_memory_bytes();
  ScriptedEngine engine("flood", {{"SCRIPTED_ENGINE_FLOOD_BYTES", std::to_string(100'000'000)}});
  while (engine.app.wait_for_events(1, std::chrono::milliseconds(50)).empty()) {
    EXPECT_EQ(engine.app.on_main([] { return 1; }), 1);
  }
  const auto events = engine.app.wait_for_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "{\"evt\":\"status\",\"after\":\"flood\"}");
  EXPECT_LT(testing::peak_memory_bytes() - memory_before, std::uint64_t{32} << 20);
}

#ifdef TIDEWICK_DEMO_ENGINE
// The demo Engine turns away a second Engine signed in with the same account
// until the first one signs out.
TEST(DemoEngine, SecondSessionOfOneAccountIsRejectedUntilTheFirstLeaves) {
  TempDir locks;
  ScopedEnv lock_dir("TIDEWICK_DEMO_ENGINE_LOCK_DIR", locks.path());
  TestApp first_app, second_app;
  EngineState first, second;
  spawn_engine_at(first_app, first, TIDEWICK_DEMO_ENGINE);
  spawn_engine_at(second_app, second, TIDEWICK_DEMO_ENGINE);

  auto last_status = [](TestApp& app, std::size_t count) {
    auto events = app.wait_for_events(count);
    EXPECT_GE(events.size(), count);
    return events.empty() ? nlohmann::json() : nlohmann::json::parse(events.back().payload);
  };
  ASSERT_FALSE(last_status(first_app, 1)["loggedIn"].get<bool>());  // the start-up status

  ASSERT_TRUE(send_to_engine(first, session_command("t1", "me@example.com", "Me")).ok());
  auto status = last_status(first_app, 2);
  EXPECT_TRUE(status["loggedIn"].get<bool>());
  EXPECT_FALSE(status["rejected"].get<bool>());
  EXPECT_EQ(status["email"], "me@example.com");

  ASSERT_TRUE(send_to_engine(second, session_command("t2", "me@example.com", "Me")).ok());
  status = last_status(second_app, 2);
  EXPECT_TRUE(status["rejected"].get<bool>());
  EXPECT_FALSE(status["rejectReason"].get<std::string>().empty());

  ASSERT_TRUE(send_to_engine(second, bare_command("retry")).ok());
  EXPECT_TRUE(last_status(second_app, 3)["rejected"].get<bool>());

  ASSERT_TRUE(send_to_engine(first, bare_command("logout")).ok());
  EXPECT_FALSE(last_status(first_app, 3)["loggedIn"].get<bool>());
  ASSERT_TRUE(send_to_engine(second, bare_command("retry")).ok());
  status = last_status(second_app, 4);
  EXPECT_FALSE(status["rejected"].get<bool>());
  EXPECT_TRUE(status["loggedIn"].get<bool>());

  ASSERT_TRUE(send_to_engine(second, set_root_command("/data/작업")).ok());
  EXPECT_EQ(last_status(second_app, 5)["root"], "/data/작업");
}

#endif  // TIDEWICK_DEMO_ENGINE

}  // namespace
}  // namespace tidewick::engine
