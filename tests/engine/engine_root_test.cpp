// The Engine's root folder chosen when the picker answers late: a folder picked while
// the Launcher quits, after its Engine link is gone, is not sent and touches
// nothing that is gone.
#include "engine/engine_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "engine/engine_link.h"
#include "support/held_picker.h"
#include "support/test_app.h"

namespace tidewick::engine {
namespace {

using testing::HeldPicker;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

TEST(WorkspaceTest, AFolderPickedAfterTheEngineLinkIsGone_IsNotSent) {
  struct Case {
    const char* what;
    bool link_gone;
  };
  for (const Case& c : {Case{"the link is still there", false}, Case{"the link is gone", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedEnv mode("SCRIPTED_ENGINE_MODE", "record");
    ScopedEnv record("SCRIPTED_ENGINE_RECORD", dir.file("stdin"));
    TestApp app;
    auto engine = std::make_unique<EngineState>();
    spawn_engine_at(app, *engine, TIDEWICK_SCRIPTED_ENGINE);
    HeldPicker picker;
    std::promise<Result<std::optional<std::string>>> answered;
    app.on_main([&] {
      choose_engine_root(app, *engine, picker, [&](Result<std::optional<std::string>> chosen) {
        answered.set_value(std::move(chosen));
      });
    });
    ASSERT_TRUE(picker.pending);
    // As run_launcher ends: its Engine link goes while the picker is open.
    if (c.link_gone) engine.reset();
    app.on_main([&] { picker.pending(std::string("/home/me/work")); });
    auto answer = answered.get_future();
    // A worker that still held the state gone would never answer.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto chosen = answer.get();
    if (c.link_gone) {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error(), kEngineNotRunning);
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen.value(), "/home/me/work");
      EXPECT_TRUE(testing::eventually([&] {
        return testing::read_file(dir.file("stdin")).find("/home/me/work") != std::string::npos;
      }));
    }
  }
}

}  // namespace
}  // namespace tidewick::engine
