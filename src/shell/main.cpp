// Entry point while the window shell is not there yet: runs the backend with
// its Engine and takes page commands as JSON lines on standard input
// ({"command":"start_engine","args":{"jwt":"…"}}); answers and events are
// printed as JSON lines. End of input quits like the tray's quit item.
#include <iostream>
#include <string>
#include <thread>

#include "engine/engine_commands.h"
#include "engine/engine_process.h"
#include "engine/engine_state.h"
#include "shell/command_dispatcher.h"
#include "shell/task_loop.h"
#include "shell/worker_pool.h"

namespace {

using namespace tidewick;

class ConsoleApp final : public shell::AppHandle {
 public:
  shell::StateRegistry& state() override { return registry_; }
  void emit(std::string_view event, std::string payload_json) override {
    loop_.post([event = std::string(event), payload = std::move(payload_json)] {
      std::cout << R"({"event":")" << event << R"(","payload":)" << payload << "}" << std::endl;
    });
  }
  void run_on_main(std::function<void()> task) override { loop_.post(std::move(task)); }
  void run_in_background(std::function<void()> task) override { workers_.post(std::move(task)); }
  void request_exit(int code) override { loop_.quit(code); }
  int run() { return loop_.run(); }

 private:
  shell::StateRegistry registry_;
  shell::TaskLoop loop_;
  shell::WorkerPool workers_{4};
};

}  // namespace

int main() {
  ConsoleApp app;
  app.state().manage<engine::EngineState>();
  engine::spawn_engine(app);
  shell::CommandDispatcher dispatcher(app, {});

  std::thread([&app, &dispatcher] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto call = nlohmann::json::parse(line, nullptr, false);
      if (!call.is_object() || !call.value("command", nlohmann::json()).is_string()) {
        std::cerr << "expected {\"command\":…,\"args\":{…}}\n";
        continue;
      }
      app.run_on_main([&dispatcher, call] {
        dispatcher.dispatch(call["command"].get<std::string>(), call.value("args", nlohmann::json::object()),
                            [](shell::CommandResult r) {
                              nlohmann::json answer = r.ok ? nlohmann::json{{"ok", r.value}} : nlohmann::json{{"error", r.error}};
                              std::cout << answer.dump() << std::endl;
                            });
      });
    }
    app.run_on_main([&app] { engine::quit_launcher(app); });
  }).detach();

  return app.run();
}
