// Builds the application on the window shell in a fixed order: facilities,
// shared state, then the set-up step and the handlers; run() initialises the
// facilities in registration order and hands control to the shell.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "shell/facility.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

class AppBuilder {
 public:
  explicit AppBuilder(WindowShell& shell) : shell_(shell) {}

  AppBuilder& facility(std::unique_ptr<Facility> facility);

  // Registers the one value of type T; a second value of a type throws
  // std::logic_error.
  template <typename T, typename... Args>
  AppBuilder& manage(Args&&... args) {
    shell_.state().manage<T>(std::forward<Args>(args)...);
    return *this;
  }

  AppBuilder& setup(std::function<Status()> step);
  AppBuilder& on_window_event(std::function<void(Window&, WindowEvent)> handler);
  AppBuilder& on_command(CommandHandler handler);

  // Returns the process's exit status: the code given at exit, or 1 when
  // start-up was abandoned.
  int run();

 private:
  template <typename T>
  T* find_facility() const {
    for (const auto& f : facilities_) {
      if (auto* found = dynamic_cast<T*>(f.get())) return found;
    }
    return nullptr;
  }

  WindowShell& shell_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  ShellHandlers handlers_;
};

// The exit status of an abandoned start-up.
inline constexpr int kStartupFailed = 1;

}  // namespace tidewick::shell
